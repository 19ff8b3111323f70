# cmake -P script run at every build: asks git for the source revision and
# hands the build manifest's fields to the writer, which rewrites the file
# only when its content changes.
# It also writes the revision into the header REVISION_HEADER, which the
# library's version function compiles in; rewritten only when the revision
# changes, so that a build at the same revision recompiles nothing.
# Inputs: WRITER, OUTPUT, REVISION_HEADER, APP_VERSION, SOURCE_DIR,
# GIT_EXECUTABLE (may be empty).

function(git_output out)
  set(value "unknown")
  if(GIT_EXECUTABLE)
    execute_process(COMMAND ${GIT_EXECUTABLE} ${ARGN}
      WORKING_DIRECTORY ${SOURCE_DIR}
      OUTPUT_VARIABLE result RESULT_VARIABLE status
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(status EQUAL 0 AND NOT result STREQUAL "")
      set(value "${result}")
    endif()
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

git_output(commit rev-parse HEAD)
git_output(branch rev-parse --abbrev-ref HEAD)
# Honors SOURCE_DATE_EPOCH, so reproducible builds get a fixed date.
string(TIMESTAMP build_date "%Y-%m-%dT%H:%M:%SZ" UTC)

execute_process(COMMAND ${WRITER} ${OUTPUT}
    "appVersion=${APP_VERSION}"
    "buildDate=${build_date}"
    "scmCommitId=${commit}"
    "scmBranch=${branch}"
    "engineVersion=${APP_VERSION}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "build manifest could not be written to ${OUTPUT}")
endif()

set(header "#pragma once

#include <string_view>

// Written at every build by framework/app_manifest/build_step/write_build_manifest.cmake.
namespace VelderFramework::AppManifest::BuildInfo {

// The source revision the library was built from (as \"scmCommitId\" of the build manifest).
inline constexpr std::string_view SOURCE_REVISION = \"${commit}\";

}  // namespace VelderFramework::AppManifest::BuildInfo
")
set(old "")
if(EXISTS ${REVISION_HEADER})
  file(READ ${REVISION_HEADER} old)
endif()
if(NOT old STREQUAL header)
  file(WRITE ${REVISION_HEADER} "${header}")
endif()
