// The token file as found on disk: any bytes, read by the token store the
// way the boot reads it. Whatever it holds, Sanitize leaves a file that
// loads, or none.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "framework/auth/token_store/detail/token_file.h"
#include "framework/auth/token_store/token_store.h"
#include "framework/core/dispatcher/editor_updator.h"
#include "framework/persistence/files/file_persistence.h"
#include "fuzz/support/fuzz_check.h"
#include "fuzz/support/fuzz_support.h"
#include "platform/secure/secure_key_store.h"
#include "platform/worker/worker_pool.h"

namespace {

struct Device {
    platform::WorkerPool workers{1};
    VelderFramework::EditorUpdator updater;
    VelderFramework::FilePersistence files{fuzz_support::ScratchDirectory() / "data", workers, updater};
    platform::SecureKeyStore keys{fuzz_support::ScratchDirectory() / "keys"};
    VelderFramework::TokenStore tokens{files, keys};
};

Device& TheDevice() {
    static Device device;
    return device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::SilenceLog();
    Device& device = TheDevice();
    if (size == 0) return 0;
    const auto kind = VelderFramework::detail::token_store::ClassifyTokenFile(std::span(data + 1, size - 1));
    const auto file = fuzz_support::ScratchDirectory() / "data" / "framework" / "token.velder";
    if (data[0] & 1) {
        // A file this device sealed, with the rest of the input as the token.
        const std::string token(reinterpret_cast<const char*>(data) + 1, size - 1);
        if (device.tokens.Save(token)) FUZZ_CHECK(device.tokens.Load() == token);
    } else {
        fuzz_support::WriteFile(file, data + 1, size - 1);
    }
    (void)device.tokens.Load();
    device.tokens.Sanitize();
    // What the boot keeps is readable, except a later build's file, which is kept unread.
    const bool laterBuilds = !(data[0] & 1) && kind == VelderFramework::detail::token_store::TokenFileKind::NewerVersion;
    if (device.tokens.Exists() && !laterBuilds) FUZZ_CHECK(device.tokens.Load().has_value());
    return 0;
}
