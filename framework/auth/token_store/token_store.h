#pragma once

#include <optional>
#include <string>

#include "framework/framework_export.h"

namespace platform {
class SecureKeyStore;
}

namespace VelderFramework {

class FilePersistence;

// The stored authentication token: the file "token.velder" of the domain
// "framework", which exists exactly while a token is held (the first-boot
// test looks for it).
//
// The file holds the token sealed with the secure key "token", behind a
// header ("VLDT" and a version byte) that is also the sealed content's
// associated data, so a protected file is never taken for a plain token and
// a header cannot be swapped. A file without the header was written before
// the protection: it is read as the plain token and rewritten protected by
// the next Save or Sanitize. The token text never reaches the log, and never
// the file in the clear.
//
// A token that cannot be stored (the key store refuses its key, the write
// fails) is still the token the server issued: it is kept in memory for the
// run, so Load gives it, and stored again at the next chance (the next Save,
// and every Load before it reads the file).
//
// Used on the main thread; the file store and the key store are borrowed and
// must outlive this object.
class VELDER_FRAMEWORK_EXPORT TokenStore {
public:
    TokenStore(FilePersistence& files, platform::SecureKeyStore& keys);

    // Replaces the file atomically with the protected token; false when it
    // could not be stored (the previous file, if any, is left as it was, and
    // the token is kept in memory).
    bool Save(const std::string& token);
    // The token; absent when there is none or the file cannot be read.
    std::optional<std::string> Load();
    // True after deleting an existing token file or a token kept in memory.
    bool Delete();
    bool Exists() const;

    // Run by the boot before the first-boot test: a protected file that was
    // read whole and can no longer be opened (key lost, file changed, damaged
    // header) is logged as such, without its content, and removed, so the
    // device boots anew; a plain file from before is rewritten protected. A
    // file that could not be read now, or that a later build wrote, is kept.
    void Sanitize();

private:
    struct Reading;
    Reading Read() const;
    // Writes `token` protected; false after logging why not.
    bool write(const std::string& token);
    // Stores a token kept in memory, if any; false while it still cannot be.
    bool storeKept();

    FilePersistence& files_;
    platform::SecureKeyStore& keys_;
    // The newest token, while the file does not hold it.
    std::optional<std::string> kept_;
};

}  // namespace VelderFramework
