#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/framework_export.h"

namespace VelderFramework {

// One bundle of a list: its name (the last part of its download URL), the
// assets it holds, the bundles to load before it, and what the platform
// checks the download against.
struct VELDER_FRAMEWORK_EXPORT AssetBundleInfo {
    std::string bundleName;
    std::vector<std::string> assetNames;
    std::vector<std::string> dependsBundleNames;
    std::uint32_t crc = 0;
    std::string hash;  // 32 lowercase hex digits: the platform's version hash
    std::int64_t size = 0;

    // True for an entry that cannot be loaded: no size, no assets or no name.
    // The all-default entry is the not-found value of every lookup.
    static bool IsEmpty(const AssetBundleInfo& target) {
        return target.size == 0 || target.assetNames.empty() || target.bundleName.empty();
    }
    bool operator==(const AssetBundleInfo&) const = default;
};

// Every bundle of one list identity in one version.
struct VELDER_FRAMEWORK_EXPORT AssetBundleList {
    std::string identity;  // also the stored file's name
    std::string target;
    std::string version;  // compared for equality only
    std::vector<AssetBundleInfo> assetBundles;

    AssetBundleList() = default;
    AssetBundleList(std::string identity_, std::string target_, std::string version_,
                    std::vector<AssetBundleInfo> assetBundles_)
        : identity(std::move(identity_)),
          target(std::move(target_)),
          version(std::move(version_)),
          assetBundles(std::move(assetBundles_)) {}

    bool Exists() const { return !identity.empty() && !target.empty() && !version.empty() && !assetBundles.empty(); }
    bool operator==(const AssetBundleList&) const = default;
};

// The JSON form, members in declaration order, without indentation or line breaks.
VELDER_FRAMEWORK_EXPORT std::string ToJson(const AssetBundleList& list);

// Why a text is not a list.
struct VELDER_FRAMEWORK_EXPORT ListReadFailure {
    std::string reason;
};

// Reads a list's JSON form, taking the members by name. A missing member is
// left at its default (empty text or array, zero), so such an entry is empty
// and such a list does not exist by the tests above. A text that is not JSON,
// not an object, or has a member of the wrong type (a crc outside unsigned
// 32 bits, a size outside signed 64 bits) is a failure saying what is wrong.
VELDER_FRAMEWORK_EXPORT std::variant<AssetBundleList, ListReadFailure> ReadAssetBundleList(std::string_view text);

// A list identity names a stored file and comes from the server: only a plain
// file name is accepted (not empty, not "." or "..", no directory separator,
// no control character, not hidden, at most 255 bytes).
VELDER_FRAMEWORK_EXPORT bool IsPlainListIdentity(std::string_view identity);

}  // namespace VelderFramework
