#pragma once

#include <optional>
#include <string>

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
// Used on the main thread; the file store and the key store are borrowed and
// must outlive this object.
class TokenStore {
public:
    TokenStore(FilePersistence& files, platform::SecureKeyStore& keys);

    // Replaces the file atomically with the protected token; false on failure
    // (the previous file, if any, is left as it was).
    bool Save(const std::string& token);
    // The token; absent when there is no file or it cannot be read.
    std::optional<std::string> Load() const;
    // True after deleting an existing token file.
    bool Delete();
    bool Exists() const;

    // Run by the boot before the first-boot test: a protected file that can no
    // longer be opened (key lost, file changed, unknown version) is logged as
    // such, without its content, and removed, so the device boots anew; a
    // plain file from before is rewritten protected.
    void Sanitize();

private:
    struct Reading;
    Reading Read() const;

    FilePersistence& files_;
    platform::SecureKeyStore& keys_;
};

}  // namespace VelderFramework
