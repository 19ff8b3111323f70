#pragma once

#include <string>

#include "framework/framework_export.h"
#include "framework/persistence/files/file_persistence.h"

namespace VelderFramework::AppManifest {

// The runtime manifest's default place: the file "app.runtimemanifest" in
// the domain "app" of the framework's file store. What the framework's
// override points OnLoadRuntimeManifest, OnOverwriteRuntimeManifest and
// OnRestoreRuntimeManifest do unless an application overrides them.
class VELDER_FRAMEWORK_EXPORT RuntimeManifestFile {
public:
    explicit RuntimeManifestFile(FilePersistence& files) : files_(files) {}

    // The file's text; empty when it does not exist. Throws std::system_error
    // when it exists but cannot be read.
    std::string Load() const;
    // Replaces the file's content atomically: on failure the previous file
    // stays as it was. False (with a warning logged) on any failure.
    bool Overwrite(const std::string& data);
    // True after deleting an existing file; false when there was none or it
    // could not be deleted (a warning is logged).
    bool Delete();

private:
    FilePersistence& files_;
};

}  // namespace VelderFramework::AppManifest
