#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "framework/app_manifest/build_manifest.h"
#include "framework/app_manifest/build_manifest_object.h"
#include "framework/app_manifest/detail/manifest_json.h"
#include "framework/app_manifest/manifest_record.h"
#include "framework/app_manifest/param_dict.h"
#include "framework/app_manifest/runtime_manifest.h"
#include "framework/app_manifest/runtime_manifest_object.h"
#include "platform/log/log.h"

namespace VelderFramework::AppManifest {

// Holds the app's two manifests: the build manifest shipped with the app, and
// the runtime manifest (the asset-bundle lists in use), which it reads and
// writes through two functions the framework supplies, so that an application
// can keep it wherever it likes.
//
// The runtime manifest on storage always exists once the store is built: a
// missing or empty stored text is replaced at once by a new default manifest.
// A stored text that is not a manifest is replaced the same way (a warning is
// logged), since nothing in it can be trusted. A load function that throws
// leaves the stored text alone and installs the default in memory only.
//
// An update is written first and installed only when the write succeeded;
// when it fails, the installed manifest, including changes a caller made in
// place through GetRuntimeManifest(), returns to what was last installed.
// A write function that throws counts as a failed write.
//
// GetParamDict() is the build manifest's fields plus the runtime manifest's,
// built on first request and brought up to date after every update; it is
// always the same map object, so a reference to it stays valid for the
// store's life. Runtime entries, once written, stay in it and are overwritten
// by newer ones.
//
// Single-threaded (the main thread). Not copyable or movable: GetParamDict()
// and GetRuntimeManifest() hand out references into the store.
template <ManifestRecord RuntimeManifestType, ManifestRecord BuildManifestType>
class AppManifestStore {
public:
    // Stores a runtime manifest text; true on success.
    using OverwriteFunc = std::function<bool(const std::string& data)>;
    // The stored runtime manifest text; empty when there is none.
    using LoadFunc = std::function<std::string()>;
    // A new default runtime manifest.
    using NewRuntimeManifestFunc = std::function<RuntimeManifestType()>;

    // Keeps the two storage functions and the build manifest, then
    // ReloadFromStorage(). Without
    // `newRuntimeManifest`, a default-constructed record is the default.
    AppManifestStore(OverwriteFunc overwrite, LoadFunc load, BuildManifest<BuildManifestType> build,
                     NewRuntimeManifestFunc newRuntimeManifest = {})
        : runtimeManifest(RuntimeManifestType{}),
          buildManifest(std::move(build)),
          loadFunc(std::move(load)),
          overwriteFunc(std::move(overwrite)),
          newRuntimeManifestFunc(std::move(newRuntimeManifest)) {
        ReloadFromStorage();
    }
    AppManifestStore(const AppManifestStore&) = delete;
    AppManifestStore& operator=(const AppManifestStore&) = delete;

    // Reads the stored runtime manifest and installs it; writes and installs
    // a new default one when nothing (or nothing valid) is stored.
    void ReloadFromStorage() {
        std::optional<RuntimeManifestType> loaded;
        if (const auto text = readStored()) {
            if (text->empty()) {
                loaded = storeNewDefault();
            } else if (auto parsed = detail::ParseRecord<RuntimeManifestType>(*text); parsed.record) {
                loaded = std::move(parsed.record);
            } else {
                platform::Log::Warning("stored runtime manifest is not valid, replaced by the default:" +
                                       parsed.error);
                loaded = storeNewDefault();
            }
        } else {
            loaded = NewRuntimeManifest();
        }
        runtimeManifest = RuntimeManifest<RuntimeManifestType>(std::move(*loaded));
        buildManifestDictIsCurrent = false;
    }

    // The build manifest's and the runtime manifest's fields by name.
    ParamDict& GetParamDict() {
        if (!buildManifestDictIsCurrent) {
            if (!buildManifestDictIsBuilt) buildManifestDict = buildManifest.BuildParamDict();
            for (auto& [key, value] : runtimeManifest.GetDict()) buildManifestDict[key] = std::move(value);
            buildManifestDictIsBuilt = true;
            buildManifestDictIsCurrent = true;
        }
        return buildManifestDict;
    }

    const BuildManifestType& GetRawBuildManifest() const { return buildManifest.Obj(); }

    // The installed record itself, not a copy.
    RuntimeManifestType& GetRuntimeManifest() { return runtimeManifest.Obj(); }

    // Writes `newOne` and installs it when the write succeeded; otherwise
    // the previously installed manifest stays and the result is false.
    bool UpdateRuntimeManifest(const RuntimeManifestType& newOne) {
        RuntimeManifestType candidate = newOne;  // newOne may be the installed record itself
        const bool stored = store(candidate);
        if (stored) {
            runtimeManifest.UpdateObject(std::move(candidate));
        } else {
            runtimeManifest.DiscardChanges();
        }
        buildManifestDictIsCurrent = false;
        return stored;
    }

    // A new default runtime manifest (not installed).
    RuntimeManifestType NewRuntimeManifest() const {
        return newRuntimeManifestFunc ? newRuntimeManifestFunc() : RuntimeManifestType{};
    }

private:
    // The stored text; absent when the load function failed.
    std::optional<std::string> readStored() const {
        if (!loadFunc) return std::string();
        try {
            return loadFunc();
        } catch (const std::exception& e) {
            platform::Log::Warning(std::string("runtime manifest could not be read:") + e.what());
            return std::nullopt;
        }
    }

    bool store(const RuntimeManifestType& record) {
        std::string error;
        const auto text = detail::SerializeRecord(record, &error);
        if (!text) {
            platform::Log::Warning("runtime manifest could not be written as JSON:" + error);
            return false;
        }
        if (!overwriteFunc) return false;
        try {
            return overwriteFunc(*text);
        } catch (const std::exception& e) {
            platform::Log::Warning(std::string("runtime manifest could not be stored:") + e.what());
            return false;
        }
    }

    // A failed write is not looked at: the default is installed all the same.
    RuntimeManifestType storeNewDefault() {
        RuntimeManifestType record = NewRuntimeManifest();
        store(record);
        return record;
    }

    RuntimeManifest<RuntimeManifestType> runtimeManifest;
    BuildManifest<BuildManifestType> buildManifest;
    LoadFunc loadFunc;
    OverwriteFunc overwriteFunc;
    NewRuntimeManifestFunc newRuntimeManifestFunc;
    ParamDict buildManifestDict;
    bool buildManifestDictIsBuilt = false;
    bool buildManifestDictIsCurrent = false;
};

}  // namespace VelderFramework::AppManifest
