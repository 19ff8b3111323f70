#pragma once

#include <filesystem>

#include "platform/platform_export.h"
#include "platform/preferences/detail/string_map_codec.h"
#include "platform/preferences/preference_store.h"
#include "platform/storage/platform_paths.h"

namespace platform {

// The preference store in one file of the platform's own directory, read
// once at construction and replaced whole and atomically on every write, so
// a crash leaves the old or the new preferences, never a torn file. The file
// is readable by its owner only. A file that cannot be read as preferences is
// reported and the store starts empty; the next write replaces it.
class VELDER_PLATFORM_EXPORT FilePreferenceStore final : public PreferenceStore {
public:
    explicit FilePreferenceStore(std::filesystem::path file);

    // "preferences" in the platform's own directory.
    static std::filesystem::path DefaultFile(const PlatformPaths& paths);

    std::optional<std::string> GetString(std::string_view key) const override;
    void SetString(std::string_view key, std::string value) override;
    bool HasKey(std::string_view key) const override;
    void DeleteKey(std::string_view key) override;
    bool Save() override;

    const std::filesystem::path& File() const { return file_; }

private:
    void eraseAll() override;

    std::filesystem::path file_;
    detail::StringMap values_;
};

}  // namespace platform
