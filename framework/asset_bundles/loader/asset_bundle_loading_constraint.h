#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "framework/framework_export.h"

namespace VelderFramework {

// Marks one running download of a bundle in the loader's list of bundles
// being downloaded, for as long as the routine that started it lives: made,
// it appends the name; disposed (or destroyed, also when the routine ends by
// an error), it removes one occurrence, once. The list is shared so that a
// routine outliving its loader never touches freed memory.
class VELDER_FRAMEWORK_EXPORT AssetBundleLoadingConstraint {
public:
    AssetBundleLoadingConstraint(std::string target_, std::shared_ptr<std::vector<std::string>> list_)
        : target(std::move(target_)), list(std::move(list_)) {
        list->push_back(target);
    }
    ~AssetBundleLoadingConstraint() { Dispose(); }
    AssetBundleLoadingConstraint(const AssetBundleLoadingConstraint&) = delete;
    AssetBundleLoadingConstraint& operator=(const AssetBundleLoadingConstraint&) = delete;

    void Dispose() {
        if (disposedValue) return;
        disposedValue = true;
        const auto found = std::find(list->begin(), list->end(), target);
        if (found != list->end()) list->erase(found);
    }

    std::string target;
    std::shared_ptr<std::vector<std::string>> list;
    bool disposedValue = false;
};

}  // namespace VelderFramework
