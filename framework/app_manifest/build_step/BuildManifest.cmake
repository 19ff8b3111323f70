# Writes the packaged text resource "BuildManifest" at every build, from the
# project's version and the source revision, into the build tree's resources
# folder; a ResourceLoader pointed at that folder finds it.
#
# Exports (cache, for apps and tests):
#   VELDER_RESOURCES_DIR       the resources folder of the build tree
#   VELDER_BUILD_MANIFEST_FILE the generated BuildManifest.txt
# and the interface target velder_build_manifest_resource: linking it makes a
# target wait for the file and gives it the generated header
# "framework/app_manifest/build_info.h" (engine version) and
# "framework/app_manifest/build_revision.h" (the source revision); and the
# interface target velder_build_tree_paths, for tests only, with
# "framework/app_manifest/build_tree.h" (the build tree's resources folder).

set(VELDER_RESOURCES_DIR ${CMAKE_BINARY_DIR}/resources CACHE INTERNAL "Packaged resources of the build tree")
set(VELDER_BUILD_MANIFEST_FILE ${VELDER_RESOURCES_DIR}/BuildManifest.txt CACHE INTERNAL "Generated build manifest")

set(velder_generated_dir ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_info.h.in
               ${velder_generated_dir}/framework/app_manifest/build_info.h @ONLY)

# The writer shares the record and its text form with the library; it is
# compiled from those sources so that the library can wait for its output.
add_executable(velder_build_manifest_writer
  ${CMAKE_CURRENT_LIST_DIR}/build_manifest_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../build_manifest_object.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../build_manifest_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../app_manifest_store_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../detail/manifest_json.cpp)
target_link_libraries(velder_build_manifest_writer PRIVATE nlohmann_json::nlohmann_json)

find_package(Git QUIET)
add_custom_target(velder_build_manifest ALL
  COMMAND ${CMAKE_COMMAND}
    -DWRITER=$<TARGET_FILE:velder_build_manifest_writer>
    -DOUTPUT=${VELDER_BUILD_MANIFEST_FILE}
    -DREVISION_HEADER=${velder_generated_dir}/framework/app_manifest/build_revision.h
    -DAPP_VERSION=${CMAKE_PROJECT_VERSION}
    -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
    "-DGIT_EXECUTABLE=${GIT_EXECUTABLE}"
    -P ${CMAKE_CURRENT_LIST_DIR}/write_build_manifest.cmake
  BYPRODUCTS ${VELDER_BUILD_MANIFEST_FILE} ${velder_generated_dir}/framework/app_manifest/build_revision.h
  COMMENT "Writing the build manifest"
  VERBATIM)
add_dependencies(velder_build_manifest velder_build_manifest_writer)

# Apart, in a folder of its own, so that no library can compile a build
# tree's path in by including the wrong header.
set(velder_build_tree_dir ${CMAKE_BINARY_DIR}/generated-build-tree)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_tree.h.in
               ${velder_build_tree_dir}/framework/app_manifest/build_tree.h @ONLY)
add_library(velder_build_tree_paths INTERFACE)
target_include_directories(velder_build_tree_paths INTERFACE ${velder_build_tree_dir})
add_dependencies(velder_build_tree_paths velder_build_manifest)

add_library(velder_build_manifest_resource INTERFACE)
target_include_directories(velder_build_manifest_resource INTERFACE ${velder_generated_dir})
add_dependencies(velder_build_manifest_resource velder_build_manifest)
