# What clang 14 needs to build this code, kept to clang builds (the fuzz
# targets and the clang UBSan check); the GCC builds are untouched.
#
# - The cipher's tables are computed at compile time, past clang's default
#   constexpr step limit.
# - clang 14's function sanitizer cannot lay out its prologue data for
#   coroutine frames ("Cannot represent a difference across sections"), so
#   it is left out for every file that holds or includes coroutine code.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  return()
endif()

# -Wno-restrict is a GCC-only switch of the shared warning list.
add_compile_options(-fconstexpr-steps=4000000 -Wno-unknown-warning-option)

# True (in `out`) when `file` or a header of this repository it includes,
# directly or not, has a coroutine keyword. Results are remembered.
function(velder_has_coroutines file out)
  get_property(known GLOBAL PROPERTY "velder_coroutines_${file}" SET)
  if(known)
    get_property(result GLOBAL PROPERTY "velder_coroutines_${file}")
    set(${out} ${result} PARENT_SCOPE)
    return()
  endif()
  set_property(GLOBAL PROPERTY "velder_coroutines_${file}" FALSE)  # include cycles end here
  set(result FALSE)
  if(EXISTS "${file}")
    file(STRINGS "${file}" lines REGEX "co_(yield|await|return)|^#include \"")
    foreach(line IN LISTS lines)
      if(line MATCHES "co_(yield|await|return)")
        set(result TRUE)
        break()
      elseif(line MATCHES "^#include \"([^\"]+)\"")
        velder_has_coroutines("${CMAKE_SOURCE_DIR}/${CMAKE_MATCH_1}" included)
        if(included)
          set(result TRUE)
          break()
        endif()
      endif()
    endforeach()
  endif()
  set_property(GLOBAL PROPERTY "velder_coroutines_${file}" ${result})
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Called once every target is declared: the function sanitizer off for the
# coroutine files of every target below `dir`.
function(velder_exempt_coroutines_from_function_sanitizer dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      if(NOT source MATCHES "\\.cpp$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" OUTPUT_VARIABLE path)
      velder_has_coroutines("${path}" coroutines)
      if(coroutines)
        set_property(SOURCE "${path}" TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=function)
      endif()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    velder_exempt_coroutines_from_function_sanitizer("${subdir}")
  endforeach()
endfunction()
