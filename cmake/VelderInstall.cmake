# What a game team installs: the platform layer and the framework as one
# library each (Velder::platform, Velder::framework), plus one library per
# optional piece, with their public headers under include/velder/, a CMake
# package, a pkg-config file and the packaged resources.
#
# Inside this tree every subsystem stays its own static library, so that a
# dependency pointing upwards remains a link error. The installed library of
# a package is made from the object files of its subsystems; its type
# follows BUILD_SHARED_LIBS (shared libraries get the project's version and
# soname).
#
#   velder_install_library(target [OPTIONAL piece])
#
# adds a subsystem library to the package of the layer it lives in
# (platform/ or framework/), or to the optional piece `piece`, which becomes
# Velder::<piece> and is loaded by find_package(Velder COMPONENTS <piece>).
# The headers of the target's folder are installed (sub-folders with a
# CMakeLists.txt of their own belong to their own library); `detail/`
# headers only when an installed header includes them.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
include(GenerateExportHeader)

set(VELDER_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/velder)
set(VELDER_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Velder)
set(VELDER_INSTALL_RESOURCEDIR ${CMAKE_INSTALL_DATADIR}/velder/resources)

# A shared library exports its API only: what the public headers mark with
# their package's export macro (VELDER_PLATFORM_EXPORT, ...). Everything else,
# detail/ included, stays inside the library. The subsystems' objects make
# the libraries, so the whole tree is compiled this way.
if(BUILD_SHARED_LIBS)
  set(CMAKE_CXX_VISIBILITY_PRESET hidden)
  set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
endif()
# The generated export headers: #include "platform/platform_export.h".
set(VELDER_EXPORT_HEADER_DIR ${CMAKE_BINARY_DIR}/velder_export)
include_directories(${VELDER_EXPORT_HEADER_DIR})

function(velder_install_library target)
  cmake_parse_arguments(VIL "" "OPTIONAL" "" ${ARGN})
  get_target_property(dir ${target} SOURCE_DIR)
  get_property(registered GLOBAL PROPERTY VELDER_PACKAGE_OF_${target})
  if(registered)
    return()
  endif()
  if(VIL_OPTIONAL)
    set(package ${VIL_OPTIONAL})
    set_property(GLOBAL APPEND PROPERTY VELDER_OPTIONAL_PACKAGES ${package})
  else()
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    string(REGEX MATCH "^[^/]+" package "${rel}")
    if(NOT package MATCHES "^(platform|framework)$")
      message(FATAL_ERROR "velder_install_library(${target}): only platform/ and framework/ libraries "
                          "are installed as such; give OPTIONAL <piece> for others")
    endif()
  endif()
  set_property(GLOBAL APPEND PROPERTY VELDER_PACKAGES ${package})
  set_property(GLOBAL APPEND PROPERTY VELDER_PACKAGE_MEMBERS_${package} ${target})
  set_property(GLOBAL PROPERTY VELDER_PACKAGE_OF_${target} ${package})
  get_target_property(type ${target} TYPE)
  if(BUILD_SHARED_LIBS AND NOT type STREQUAL "INTERFACE_LIBRARY")
    set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE ON)
  endif()

  # The folder's headers, without those of sub-libraries and without detail/.
  file(GLOB_RECURSE headers RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS ${dir}/*.h)
  file(GLOB_RECURSE sublists RELATIVE ${dir} ${dir}/*/CMakeLists.txt)
  file(RELATIVE_PATH own ${CMAKE_SOURCE_DIR} ${dir})
  foreach(list ${sublists})
    get_filename_component(sub ${list} DIRECTORY)
    list(FILTER headers EXCLUDE REGEX "^${own}/${sub}/")
  endforeach()
  list(FILTER headers EXCLUDE REGEX "(^|/)detail/")
  set_property(GLOBAL APPEND PROPERTY VELDER_PACKAGE_HEADERS_${package} ${headers})
endfunction()

# The detail/ headers that `headers` include, directly or through each other.
function(_velder_needed_detail_headers out)
  set(pending ${ARGN})
  set(found)
  while(pending)
    list(POP_FRONT pending header)
    file(STRINGS ${CMAKE_SOURCE_DIR}/${header} includes REGEX "^#include \"[^\"]*/detail/[^\"]*\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" path "${line}")
      if(NOT path IN_LIST found AND EXISTS ${CMAKE_SOURCE_DIR}/${path})
        list(APPEND found ${path})
        list(APPEND pending ${path})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# What an installed library must come with is installed too: a library of
# platform/ or framework/ that one links without its own
# velder_install_library line joins the package of its layer, with a note.
function(_velder_adopt_needed_libraries)
  set(changed TRUE)
  while(changed)
    set(changed FALSE)
    get_property(packages GLOBAL PROPERTY VELDER_PACKAGES)
    list(REMOVE_DUPLICATES packages)
    foreach(package ${packages})
      get_property(members GLOBAL PROPERTY VELDER_PACKAGE_MEMBERS_${package})
      foreach(member ${members})
        get_target_property(links ${member} INTERFACE_LINK_LIBRARIES)
        get_target_property(type ${member} TYPE)
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
          get_target_property(own ${member} LINK_LIBRARIES)
          list(APPEND links ${own})
        endif()
        foreach(item ${links})
          string(REGEX REPLACE "^\\$<LINK_ONLY:(.+)>$" "\\1" item "${item}")
          if(NOT TARGET ${item})
            continue()
          endif()
          get_property(owner GLOBAL PROPERTY VELDER_PACKAGE_OF_${item})
          get_target_property(imported ${item} IMPORTED)
          get_target_property(itemType ${item} TYPE)
          get_target_property(itemDir ${item} SOURCE_DIR)
          file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${itemDir})
          if(owner OR imported OR itemType STREQUAL "INTERFACE_LIBRARY" OR NOT rel MATCHES "^(platform|framework)(/|$)")
            continue()
          endif()
          message(STATUS "Velder install: ${member} links ${item}, so it is installed too "
                         "(add velder_install_library(${item}) to ${rel}/CMakeLists.txt)")
          velder_install_library(${item})
          set(changed TRUE)
        endforeach()
      endforeach()
    endforeach()
  endwhile()
endfunction()

# How the consumer finds an imported target the installed libraries link:
# the find_package arguments ("PKG prefix module" for a pkg-config module),
# the pkg-config module and the Debian package.
function(_velder_dependency_of item find pc deb)
  if(item STREQUAL "Threads::Threads")
    set(f "Threads")
    set(p "")
    set(d "")
  elseif(item STREQUAL "nlohmann_json::nlohmann_json")
    set(f "nlohmann_json")
    set(p "nlohmann_json")
    set(d "nlohmann-json3-dev")
  elseif(item STREQUAL "CURL::libcurl")
    set(f "CURL")
    set(p "libcurl")
    set(d "libcurl4-openssl-dev")
  elseif(item STREQUAL "OpenSSL::Crypto")
    set(f "OpenSSL")
    set(p "libcrypto")
    set(d "libssl-dev")
  elseif(item STREQUAL "OpenSSL::SSL")
    set(f "OpenSSL")
    set(p "libssl")
    set(d "libssl-dev")
  elseif(item STREQUAL "PNG::PNG")
    set(f "PNG")
    set(p "libpng")
    set(d "libpng-dev")
  elseif(item STREQUAL "JPEG::JPEG")
    set(f "JPEG")
    set(p "libjpeg")
    set(d "libjpeg-dev")
  elseif(item STREQUAL "ZLIB::ZLIB")
    set(f "ZLIB")
    set(p "zlib")
    set(d "zlib1g-dev")
  elseif(item STREQUAL "simdjson::simdjson")
    set(f "simdjson")
    set(p "simdjson")
    set(d "libsimdjson-dev")
  elseif(item MATCHES "^PkgConfig::(.+)$")
    # pkg_check_modules keeps what it found in the cache, the module name too.
    set(prefix ${CMAKE_MATCH_1})
    set(module "$CACHE{${prefix}_MODULE_NAME}")
    if(module STREQUAL "")
      string(TOLOWER ${prefix} module)
    endif()
    set(f "PKG ${prefix} ${module}")
    set(p ${module})
    if(module STREQUAL "gumbo")
      set(d "libgumbo-dev")
    elseif(module STREQUAL "libdeflate")
      set(d "libdeflate-dev")
    elseif(module STREQUAL "libzstd")
      set(d "libzstd-dev")
    elseif(module STREQUAL "webkit2gtk-4.1")
      set(d "libwebkit2gtk-4.1-dev")
    elseif(module STREQUAL "SDL2_mixer")
      set(d "libsdl2-mixer-dev")
    else()
      message(FATAL_ERROR "Velder install: no Debian package known for pkg-config module ${module}; "
                          "add it to _velder_dependency_of in cmake/VelderInstall.cmake")
    endif()
  else()
    message(FATAL_ERROR "Velder install: ${item} is linked by an installed library but its package is not "
                        "known; add it to _velder_dependency_of in cmake/VelderInstall.cmake")
  endif()
  set(${find} "${f}" PARENT_SCOPE)
  set(${pc} "${p}" PARENT_SCOPE)
  set(${deb} "${d}" PARENT_SCOPE)
endfunction()

# Finds a dependency here as its subsystem's folder did.
function(_velder_find what)
  if(what MATCHES "^PKG ([^ ]+) (.+)$")
    pkg_check_modules(${CMAKE_MATCH_1} REQUIRED QUIET IMPORTED_TARGET ${CMAKE_MATCH_2})
  else()
    find_package(${what} REQUIRED QUIET)
  endif()
endfunction()

# Sorts what `member` links into what the package's library links publicly
# and privately: subsystems of the same package are inside it, those of
# another package are that package's library, the rest are dependencies.
function(_velder_collect_links package member)
  set(links)
  get_target_property(type ${member} TYPE)
  get_target_property(interface ${member} INTERFACE_LINK_LIBRARIES)
  if(interface)
    list(APPEND links ${interface})
  endif()
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(all ${member} LINK_LIBRARIES)
    if(all)
      foreach(item ${all})
        list(APPEND links "$<LINK_ONLY:${item}>")
      endforeach()
    endif()
  endif()
  foreach(item ${links})
    set(scope PUBLIC)
    if(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
      set(item ${CMAKE_MATCH_1})
      set(scope PRIVATE)
    endif()
    if(item STREQUAL "")
      continue()
    endif()
    get_property(owner GLOBAL PROPERTY VELDER_PACKAGE_OF_${item})
    if(owner STREQUAL package)
      continue()
    elseif(owner)
      if(package MATCHES "^(platform|framework)$" AND NOT owner MATCHES "^(platform|framework)$")
        message(FATAL_ERROR "${member} (Velder::${package}) links ${item}, of the optional piece Velder::${owner}: "
                            "what every game gets cannot need what a game may leave out")
      endif()
      set_property(GLOBAL APPEND PROPERTY VELDER_LINK_${scope}_${package} velder_${owner}_package)
    elseif(item MATCHES "::")
      # An imported target of a dependency (found in the subsystem's folder).
      set_property(GLOBAL APPEND PROPERTY VELDER_LINK_${scope}_${package} ${item})
    elseif(TARGET ${item})
      get_target_property(imported ${item} IMPORTED)
      get_target_property(itemType ${item} TYPE)
      if(imported)
        set_property(GLOBAL APPEND PROPERTY VELDER_LINK_${scope}_${package} ${item})
      elseif(itemType STREQUAL "INTERFACE_LIBRARY")
        # A build-tree helper (a generated header, a build step): what it links counts.
        get_property(seen GLOBAL PROPERTY VELDER_SEEN_${package}_${item})
        if(NOT seen)
          set_property(GLOBAL PROPERTY VELDER_SEEN_${package}_${item} TRUE)
          _velder_collect_links(${package} ${item})
        endif()
      else()
        message(FATAL_ERROR "${member} is installed and links ${item}, which is not: "
                            "add velder_install_library(${item}) to its CMakeLists.txt")
      endif()
    else()
      message(FATAL_ERROR "${member} links ${item}, which is no target; installed libraries link targets only")
    endif()
  endforeach()
endfunction()

# An installed shared library finds its Velder siblings beside itself, from
# wherever the prefix was installed or moved to: a game that uses only the
# framework's symbols may lose its own entry for the platform library (the
# linker drops it with --as-needed), and then only the framework library's
# run path leads to it. System libraries are found as usual.
function(_velder_relocatable_runpath lib)
  set_target_properties(${lib} PROPERTIES INSTALL_RPATH "$ORIGIN" INSTALL_RPATH_USE_LINK_PATH OFF)
endfunction()

# With VELDER_STATIC_ARCHIVES (the Debian packages' build) a shared build
# also makes each package's static archive from the same object files,
# libvelder_<package>.a beside the shared library, for a game that links
# Velder statically (the development package ships both, as Debian's do).
# The CMake package keeps naming the shared libraries.
option(VELDER_STATIC_ARCHIVES "Also make and install static archives in a shared build" OFF)
function(_velder_static_archive package objects members)
  if(NOT BUILD_SHARED_LIBS OR NOT VELDER_STATIC_ARCHIVES)
    return()
  endif()
  set(archive velder_${package}_archive)
  add_library(${archive} STATIC ${objects})
  add_dependencies(${archive} ${members})
  set_target_properties(${archive} PROPERTIES
    OUTPUT_NAME velder_${package}
    LINKER_LANGUAGE CXX
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  install(TARGETS ${archive} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT velder)
  set_property(GLOBAL APPEND PROPERTY VELDER_STATIC_ARCHIVE_TARGETS ${archive})
endfunction()

# One package: its library, headers and dependency list.
function(_velder_make_package package)
  get_property(members GLOBAL PROPERTY VELDER_PACKAGE_MEMBERS_${package})
  set(objects)
  foreach(member ${members})
    get_target_property(type ${member} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND objects $<TARGET_OBJECTS:${member}>)
    endif()
    _velder_collect_links(${package} ${member})
  endforeach()

  set(lib velder_${package}_package)
  add_library(${lib} ${objects})
  add_dependencies(${lib} ${members})
  set_target_properties(${lib} PROPERTIES
    OUTPUT_NAME velder_${package}
    EXPORT_NAME ${package}
    LINKER_LANGUAGE CXX
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  target_compile_features(${lib} INTERFACE cxx_std_20)
  target_include_directories(${lib} INTERFACE $<INSTALL_INTERFACE:${VELDER_INSTALL_INCLUDEDIR}>)
  if(BUILD_SHARED_LIBS)
    # Every symbol resolves inside the library or its dependencies.
    target_link_options(${lib} PRIVATE LINKER:--no-undefined)
    _velder_relocatable_runpath(${lib})
  endif()
  get_property(public GLOBAL PROPERTY VELDER_LINK_PUBLIC_${package})
  get_property(private GLOBAL PROPERTY VELDER_LINK_PRIVATE_${package})
  list(REMOVE_DUPLICATES public)
  list(REMOVE_DUPLICATES private)
  list(REMOVE_ITEM private ${public} "")
  # Dependencies were found in the subsystems' folders; their imported
  # targets are needed here too.
  foreach(item ${public} ${private})
    if(NOT TARGET ${item} AND item MATCHES "::")
      _velder_dependency_of(${item} f p d)
      _velder_find(${f})
    endif()
  endforeach()
  target_link_libraries(${lib} PUBLIC ${public} PRIVATE ${private})
  add_library(Velder::${package} ALIAS ${lib})
  _velder_static_archive(${package} "${objects}" "${members}")
  _velder_export_header(${package} ${lib})
  set_property(GLOBAL APPEND PROPERTY VELDER_INSTALLED_TARGETS ${lib})

  install(TARGETS ${lib} EXPORT Velder_${package}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT velder
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT velder NAMELINK_COMPONENT velder
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT velder)
  install(EXPORT Velder_${package} NAMESPACE Velder:: DESTINATION ${VELDER_INSTALL_CMAKEDIR}
    FILE VelderTargets-${package}.cmake COMPONENT velder)

  get_property(headers GLOBAL PROPERTY VELDER_PACKAGE_HEADERS_${package})
  list(REMOVE_DUPLICATES headers)
  _velder_needed_detail_headers(details ${headers})
  foreach(header ${headers} ${details})
    get_filename_component(dir ${header} DIRECTORY)
    install(FILES ${CMAKE_SOURCE_DIR}/${header} DESTINATION ${VELDER_INSTALL_INCLUDEDIR}/${dir} COMPONENT velder)
  endforeach()

  # What a consumer must find: for a shared library its public dependencies,
  # for a static one all of them (their objects are linked into the game).
  set(needed ${public})
  if(NOT BUILD_SHARED_LIBS)
    list(APPEND needed ${private})
  endif()
  set(finds)
  set(pcs)
  set(debs)
  foreach(item ${needed})
    if(item MATCHES "^velder_(.+)_package$")
      continue()
    endif()
    _velder_dependency_of(${item} f p d)
    if(f MATCHES "^PKG ([^ ]+) (.+)$")
      list(APPEND finds "find_dependency(PkgConfig)\npkg_check_modules(${CMAKE_MATCH_1} REQUIRED QUIET IMPORTED_TARGET ${CMAKE_MATCH_2})")
    else()
      list(APPEND finds "find_dependency(${f})")
    endif()
    list(APPEND pcs ${p})
    list(APPEND debs ${d})
  endforeach()
  list(REMOVE_DUPLICATES finds)
  string(JOIN "\n" finds ${finds})
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/velder_package/VelderDependencies-${package}.cmake
    CONTENT "# What Velder::${package} needs found first.\ninclude(CMakeFindDependencyMacro)\n${finds}\n")
  install(FILES ${CMAKE_BINARY_DIR}/velder_package/VelderDependencies-${package}.cmake
    DESTINATION ${VELDER_INSTALL_CMAKEDIR} COMPONENT velder)
  _velder_consumer_dependencies(${package} "${pcs}" "${debs}" "${private}")
endfunction()

# What a consumer needs installed: what the platform and the framework need
# goes into velder.pc and the development package's Depends; what only an
# optional piece needs (its CMake component finds it) the package suggests,
# so that a game without a window does not pull in a toolkit.
function(_velder_consumer_dependencies package pcs debs private)
  get_property(optional GLOBAL PROPERTY VELDER_OPTIONAL_PACKAGES)
  if(package IN_LIST optional)
    set_property(GLOBAL APPEND PROPERTY VELDER_DEB_SUGGESTS ${debs})
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY VELDER_PC_MODULES ${pcs})
  set_property(GLOBAL APPEND PROPERTY VELDER_DEB_DEPENDS ${debs})
  _velder_archive_dependencies("${private}")
endfunction()

# A game that links the static archives of a shared build links their
# private dependencies itself: velder.pc lists them as Requires.private and
# the development package depends on their -dev packages.
function(_velder_archive_dependencies private)
  if(NOT BUILD_SHARED_LIBS OR NOT VELDER_STATIC_ARCHIVES)
    return()
  endif()
  foreach(item ${private})
    if(item MATCHES "^velder_(.+)_package$")
      continue()
    endif()
    _velder_dependency_of(${item} f p d)
    set_property(GLOBAL APPEND PROPERTY VELDER_PC_PRIVATE_MODULES ${p})
    set_property(GLOBAL APPEND PROPERTY VELDER_DEB_DEPENDS ${d})
  endforeach()
endfunction()

# The folder a package's export header lives in: platform/ and framework/
# for theirs, the members' common folder for an optional piece.
function(_velder_package_folder package out)
  if(package MATCHES "^(platform|framework)$")
    set(${out} ${package} PARENT_SCOPE)
    return()
  endif()
  get_property(members GLOBAL PROPERTY VELDER_PACKAGE_MEMBERS_${package})
  set(common)
  foreach(member ${members})
    get_target_property(dir ${member} SOURCE_DIR)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    if(NOT DEFINED common OR common STREQUAL "")
      set(common ${rel})
    endif()
    while(NOT common STREQUAL "" AND NOT rel STREQUAL common AND NOT rel MATCHES "^${common}/")
      get_filename_component(common ${common} DIRECTORY)
    endwhile()
  endforeach()
  set(${out} ${common} PARENT_SCOPE)
endfunction()

# <folder>/<package>_export.h with VELDER_<PACKAGE>_EXPORT, the mark of what
# the package's shared library exports. The members compile the library's
# objects, so they are the ones that say they build it; a static library
# marks nothing (VELDER_<PACKAGE>_STATIC, also for the game that links it).
function(_velder_export_header package lib)
  _velder_package_folder(${package} folder)
  string(TOUPPER ${package} base)
  set(header ${VELDER_EXPORT_HEADER_DIR}/${folder}/${package}_export.h)
  set_target_properties(${lib} PROPERTIES DEFINE_SYMBOL VELDER_${base}_BUILDING)
  generate_export_header(${lib}
    BASE_NAME VELDER_${base}
    EXPORT_FILE_NAME ${header}
    STATIC_DEFINE VELDER_${base}_STATIC)
  get_property(members GLOBAL PROPERTY VELDER_PACKAGE_MEMBERS_${package})
  foreach(member ${members})
    get_target_property(type ${member} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      if(NOT BUILD_SHARED_LIBS)
        target_compile_definitions(${member} INTERFACE VELDER_${base}_STATIC)
      endif()
    elseif(BUILD_SHARED_LIBS)
      target_compile_definitions(${member} PRIVATE VELDER_${base}_BUILDING)
    else()
      target_compile_definitions(${member} PUBLIC VELDER_${base}_STATIC)
    endif()
  endforeach()
  if(NOT BUILD_SHARED_LIBS)
    target_compile_definitions(${lib} INTERFACE VELDER_${base}_STATIC)
  endif()
  install(FILES ${header} DESTINATION ${VELDER_INSTALL_INCLUDEDIR}/${folder} COMPONENT velder)
endfunction()

# Runs once every CMakeLists.txt of the tree has been read, so that every
# library and what it links are known.
function(velder_finish_install)
  _velder_adopt_needed_libraries()
  get_property(packages GLOBAL PROPERTY VELDER_PACKAGES)
  list(REMOVE_DUPLICATES packages)
  # The platform first: the framework's library links it.
  list(REMOVE_ITEM packages platform framework)
  set(packages platform framework ${packages})
  foreach(package ${packages})
    _velder_make_package(${package})
  endforeach()
  add_custom_target(velder_packages DEPENDS velder_platform_package velder_framework_package)
  get_property(optional GLOBAL PROPERTY VELDER_OPTIONAL_PACKAGES)
  list(REMOVE_DUPLICATES optional)
  foreach(package ${optional})
    add_dependencies(velder_packages velder_${package}_package)
  endforeach()
  get_property(archives GLOBAL PROPERTY VELDER_STATIC_ARCHIVE_TARGETS)
  if(archives)
    add_dependencies(velder_packages ${archives})
  endif()

  # The packaged resources a game ships with (the build manifest).
  install(FILES ${VELDER_BUILD_MANIFEST_FILE} DESTINATION ${VELDER_INSTALL_RESOURCEDIR} COMPONENT velder)

  set(VELDER_OPTIONAL_COMPONENTS "${optional}")
  configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/VelderConfig.cmake.in
    ${CMAKE_BINARY_DIR}/velder_package/VelderConfig.cmake
    INSTALL_DESTINATION ${VELDER_INSTALL_CMAKEDIR}
    PATH_VARS VELDER_INSTALL_INCLUDEDIR VELDER_INSTALL_RESOURCEDIR)
  # Before 1.0 a minor release may change the API: 0.1.x satisfies a request for 0.1.
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/velder_package/VelderConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/velder_package/VelderConfig.cmake
                ${CMAKE_BINARY_DIR}/velder_package/VelderConfigVersion.cmake
    DESTINATION ${VELDER_INSTALL_CMAKEDIR} COMPONENT velder)

  # pkg-config, for builds without CMake: the platform and the framework.
  get_property(modules GLOBAL PROPERTY VELDER_PC_MODULES)
  list(REMOVE_DUPLICATES modules)
  set(VELDER_PC_REQUIRES "")
  set(VELDER_PC_LIBS "")
  # Relocatable: the prefix is found from the file's own place.
  file(RELATIVE_PATH VELDER_PC_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  # A static Velder's dependencies are linked by the game itself: listed as
  # plain requirements, so that no --static (which would ask for static
  # builds of the system's libraries too) is needed.
  string(JOIN " " VELDER_PC_REQUIRES ${modules})
  get_property(private_modules GLOBAL PROPERTY VELDER_PC_PRIVATE_MODULES)
  list(REMOVE_DUPLICATES private_modules)
  if(private_modules)
    list(REMOVE_ITEM private_modules ${modules} "")
  endif()
  string(JOIN " " VELDER_PC_REQUIRES_PRIVATE ${private_modules})
  if(NOT BUILD_SHARED_LIBS)
    set(VELDER_PC_LIBS "-pthread")
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/velder.pc.in ${CMAKE_BINARY_DIR}/velder_package/velder.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/velder_package/velder.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT velder)

  include(${CMAKE_SOURCE_DIR}/cmake/VelderDebian.cmake)
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL velder_finish_install)
