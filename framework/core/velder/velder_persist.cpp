// The file-store operations of the framework object: thin forwards to its
// FilePersistence. Without an instance the synchronous forms answer "nothing"
// and the asynchronous ones fail once.
#include "framework/core/velder/velder.h"

namespace VelderFramework {

namespace {

// These two texts let a caller of the asynchronous forms tell a missing instance from one that has
// stopped.
constexpr const char* kNoInstance = "Velder is null.";
constexpr const char* kShutDown = "Velder is shut down.";

// Copies the bytes one by one without converting them, so the result is UTF-8 only if the text
// already was. "abc" gives 3 bytes.
FilePersistence::Bytes Utf8(const std::string& text) { return FilePersistence::Bytes(text.begin(), text.end()); }

}  // namespace

// False means either that there is no such file or that there is no instance; only the warning
// tells them apart.
bool Velder::Persist_IsExist(const std::string& domain, const std::string& filePath) {
    Velder* self = instanceOrWarn("Persist_IsExist");
    return self && self->_velderFilePersistence->IsExist(domain, filePath);
}

// The synchronous forms ask for an instance but not for a running one, as their result is returned
// directly and needs no dispatcher.
bool Velder::Persist_Update(const std::string& domain, const std::string& filePath, const std::string& text) {
    Velder* self = instanceOrWarn("Persist_Update");
    return self && self->_velderFilePersistence->Update(domain, filePath, text);
}

bool Velder::Persist_Append(const std::string& domain, const std::string& filePath, const std::string& text) {
    Velder* self = instanceOrWarn("Persist_Append");
    return self && self->_velderFilePersistence->Append(domain, filePath, text);
}

// An empty string can mean an empty file or a missing instance. Persist_IsExist helps a caller
// that has to tell them apart.
std::string Velder::Persist_Load(const std::string& domain, const std::string& filePath) {
    Velder* self = instanceOrWarn("Persist_Load");
    return self ? self->_velderFilePersistence->Load(domain, filePath) : std::string();
}

bool Velder::Persist_Delete(const std::string& domain, const std::string& filePath) {
    Velder* self = instanceOrWarn("Persist_Delete");
    return self && self->_velderFilePersistence->Delete(domain, filePath);
}

bool Velder::Persist_DeleteByDomain(const std::string& domain) {
    Velder* self = instanceOrWarn("Persist_DeleteByDomain");
    return self && self->_velderFilePersistence->DeleteByDomain(domain);
}

// Without an instance the list is empty, so a caller can loop over it without a test.
std::vector<std::string> Velder::Persist_FileNamesInDomain(const std::string& domain) {
    Velder* self = instanceOrWarn("Persist_FileNamesInDomain");
    return self ? self->_velderFilePersistence->FileNamesInDomain(domain) : std::vector<std::string>();
}

// Utf8 makes a separate copy, so the caller may change or drop its text as soon as this returns.
// The Bytes argument selects the overload below, which holds all the checks.
void Velder::Persist_Update(const std::string& domain, const std::string& filePath, const std::string& text,
                            std::function<void()> onSucceeded, std::function<void(const std::string&)> onFailed) {
    Persist_Update(domain, filePath, Utf8(text), std::move(onSucceeded), std::move(onFailed));
}

// Takes the bytes by value and moves them on, so the write does not depend on the caller's buffer.
void Velder::Persist_Update(const std::string& domain, const std::string& filePath, Bytes bytes,
                            std::function<void()> onSucceeded, std::function<void(const std::string&)> onFailed) {
    Velder* self = instanceOrWarn("Persist_Update");
    // onFailed is called here and now, before the method returns, and may be empty. The void()
    // gives both branches of the conditional the same type, so the whole expression can be
    // returned.
    if (!self) return onFailed ? onFailed(kNoInstance) : void();
    // Its completion would need the stopped dispatcher.
    if (!self->IsRunning()) return onFailed ? onFailed(kShutDown) : void();
    self->_velderFilePersistence->Update(domain, filePath, std::move(bytes), std::move(onSucceeded), std::move(onFailed));
}

// As for the text form of Persist_Update: the text is copied into bytes and the overload below
// does the checking.
void Velder::Persist_Append(const std::string& domain, const std::string& filePath, const std::string& text,
                            std::function<void()> onSucceeded, std::function<void(const std::string&)> onFailed) {
    Persist_Append(domain, filePath, Utf8(text), std::move(onSucceeded), std::move(onFailed));
}

// Same order of checks as Persist_Update: first the instance, then whether it is running, and only
// then is the data moved into the store.
void Velder::Persist_Append(const std::string& domain, const std::string& filePath, Bytes bytes,
                            std::function<void()> onSucceeded, std::function<void(const std::string&)> onFailed) {
    Velder* self = instanceOrWarn("Persist_Append");
    if (!self) return onFailed ? onFailed(kNoInstance) : void();
    // Its completion would need the stopped dispatcher.
    if (!self->IsRunning()) return onFailed ? onFailed(kShutDown) : void();
    self->_velderFilePersistence->Append(domain, filePath, std::move(bytes), std::move(onSucceeded), std::move(onFailed));
}

// Distinguished from the synchronous Persist_Load by its callbacks. The content arrives through
// onSucceeded, so nothing is returned and a failure is visible only to a caller that passed
// onFailed.
void Velder::Persist_Load(const std::string& domain, const std::string& filePath, std::function<void(Bytes)> onSucceeded,
                          std::function<void(const std::string&)> onFailed) {
    Velder* self = instanceOrWarn("Persist_Load");
    if (!self) return onFailed ? onFailed(kNoInstance) : void();
    // Its completion would need the stopped dispatcher.
    if (!self->IsRunning()) return onFailed ? onFailed(kShutDown) : void();
    self->_velderFilePersistence->Load(domain, filePath, std::move(onSucceeded), std::move(onFailed));
}

// Like the asynchronous Persist_Load, but the content is delivered as a string.
void Velder::Persist_LoadText(const std::string& domain, const std::string& filePath,
                              std::function<void(const std::string&)> onSucceeded,
                              std::function<void(const std::string&)> onFailed) {
    Velder* self = instanceOrWarn("Persist_Load");
    if (!self) return onFailed ? onFailed(kNoInstance) : void();
    // Its completion would need the stopped dispatcher.
    if (!self->IsRunning()) return onFailed ? onFailed(kShutDown) : void();
    self->_velderFilePersistence->LoadText(
        domain, filePath,
        [onSucceeded = std::move(onSucceeded)](std::string text) {
            // The store gets a wrapper that always has a target, so an empty onSucceeded has to be
            // caught here. The text is handed on by reference and lives only until the callback
            // returns; a caller that needs it longer must copy it.
            if (onSucceeded) onSucceeded(text);
        },
        std::move(onFailed));
}

// Only a missing instance is answered here. There is no test for running, so after a shutdown the
// request is still handed to FilePersistence.
void Velder::Persist_Delete(const std::string& domain, const std::string& filePath, std::function<void()> onSucceeded,
                            std::function<void(const std::string&)> onFailed) {
    Velder* self = instanceOrWarn("Persist_Delete");
    if (!self) return onFailed ? onFailed(kNoInstance) : void();
    self->_velderFilePersistence->Delete(domain, filePath, std::move(onSucceeded), std::move(onFailed));
}

// Follows the asynchronous Persist_Delete: one check for the instance, then both callbacks are
// moved on to FilePersistence, which reports the outcome.
void Velder::Persist_DeleteByDomain(const std::string& domain, std::function<void()> onSucceeded,
                                    std::function<void(const std::string&)> onFailed) {
    Velder* self = instanceOrWarn("Persist_DeleteByDomain");
    if (!self) return onFailed ? onFailed(kNoInstance) : void();
    self->_velderFilePersistence->DeleteByDomain(domain, std::move(onSucceeded), std::move(onFailed));
}

}  // namespace VelderFramework
