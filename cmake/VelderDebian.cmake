# What the Debian packages of the install need to know of this build, for
# packaging/debian/make_packages.sh (run by ./dev package): the version, the
# soname's version, the architecture's library folder and the -dev packages
# of what the libraries link (the development package depends on those of
# the platform and the framework and suggests those of the optional pieces;
# the runtime packages' dependencies come from the libraries themselves).
get_property(velder_deb_depends GLOBAL PROPERTY VELDER_DEB_DEPENDS)
list(REMOVE_DUPLICATES velder_deb_depends)
list(SORT velder_deb_depends)
string(JOIN ", " velder_deb_depends ${velder_deb_depends})
get_property(velder_deb_suggests GLOBAL PROPERTY VELDER_DEB_SUGGESTS)
list(REMOVE_DUPLICATES velder_deb_suggests)
list(SORT velder_deb_suggests)
get_property(velder_deb_required GLOBAL PROPERTY VELDER_DEB_DEPENDS)
if(velder_deb_suggests AND velder_deb_required)
  list(REMOVE_ITEM velder_deb_suggests ${velder_deb_required})
endif()
string(JOIN ", " velder_deb_suggests ${velder_deb_suggests})
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/velder_package/debian_fields.sh CONTENT
"# Written by cmake/VelderDebian.cmake; read by packaging/debian/make_packages.sh.
velder_version='${PROJECT_VERSION}'
velder_soversion='${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}'
velder_libdir='${CMAKE_INSTALL_LIBDIR}'
velder_shared='${BUILD_SHARED_LIBS}'
velder_archives='${VELDER_STATIC_ARCHIVES}'
velder_dev_depends='${velder_deb_depends}'
velder_dev_suggests='${velder_deb_suggests}'
")
