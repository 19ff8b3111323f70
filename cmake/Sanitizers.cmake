if(VELDER_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(VELDER_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(VELDER_SANITIZE STREQUAL "undefined")
  # With clang: the checks GCC's sanitizer lacks (function, float-cast-overflow ...).
  add_compile_options(-fsanitize=undefined,float-cast-overflow -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=undefined,float-cast-overflow)
elseif(VELDER_SANITIZE STREQUAL "fuzz")
  # The fuzz targets (clang): every object is instrumented for libFuzzer;
  # fuzz/ links the fuzzer's own main into its targets.
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow,fuzzer-no-link -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
elseif(NOT VELDER_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VELDER_SANITIZE must be empty, address, thread, undefined or fuzz")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/ClangSanitizerWorkarounds.cmake)
