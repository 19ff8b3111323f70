# The Debian package of the install (cpack -G DEB, run by ./dev package):
# libvelder-dev with the libraries, headers, CMake and pkg-config files,
# depending on the -dev packages of what the libraries link.
get_property(velder_deb_depends GLOBAL PROPERTY VELDER_DEB_DEPENDS)
list(REMOVE_DUPLICATES velder_deb_depends)
list(SORT velder_deb_depends)
string(JOIN ", " velder_deb_depends ${velder_deb_depends})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME libvelder-dev)
set(CPACK_PACKAGE_VENDOR "Velder")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Velder client framework for online games - development files")
set(CPACK_PACKAGE_CONTACT "Velder developers <velder@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};Velder;velder;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${velder_deb_depends}")
if(BUILD_SHARED_LIBS)
  # The runtime libraries of the shared build are found by dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
