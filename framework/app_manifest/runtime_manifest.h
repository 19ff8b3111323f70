#pragma once

#include <utility>

#include "framework/app_manifest/manifest_record.h"
#include "framework/app_manifest/param_dict.h"

namespace VelderFramework::AppManifest {

// The installed runtime manifest. Obj() is the record itself, which callers
// may change in place before they hand it to the store to be written; the
// record as last installed is kept so that those changes can be taken back
// when the write fails.
template <ManifestRecord RuntimeManifestType>
class RuntimeManifest {
public:
    explicit RuntimeManifest(RuntimeManifestType record) : obj(record), installed(std::move(record)) {}

    RuntimeManifestType& Obj() { return obj; }
    const RuntimeManifestType& Obj() const { return obj; }
    // Installs a new record.
    void UpdateObject(RuntimeManifestType record) {
        obj = record;
        installed = std::move(record);
    }
    // Returns Obj() to the record as last installed.
    void DiscardChanges() { obj = installed; }
    // The record's fields by name.
    ParamDict GetDict() const { return obj.FieldDict(); }

private:
    RuntimeManifestType obj;
    RuntimeManifestType installed;
};

}  // namespace VelderFramework::AppManifest
