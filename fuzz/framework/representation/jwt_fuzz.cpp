// Tokens read with JWT::Read: any text, and any header and body behind a
// signature that holds (as a server holding the key could send).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/encrypt/format_error.h"
#include "framework/encrypt/sha_2.h"
#include "framework/representation/base64.h"
#include "framework/representation/json_record.h"
#include "framework/representation/jwt.h"

namespace {

struct FuzzBody {
    std::string name;
    int level = 0;
    std::vector<std::string> tags;
};
VELDER_JSON_RECORD(FuzzBody, name, level, tags)

constexpr std::string_view kKey = "fuzz-key";

using VelderFramework::Representation::Base64::Base64;
using VelderFramework::Representation::JWT::JWT;

void Read(std::string_view token) {
    try {
        (void)JWT::Read<FuzzBody>(token, kKey);
    } catch (const VelderFramework::FormatError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Signing a text that is not UTF-8 is refused like reading one.
    try {
    switch (data[0] % 3) {
    case 0:  // the text as it came
        Read(rest);
        break;
    case 1: {  // a signed token around the text as the Base64 body part
        const std::string part = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9." + std::string(rest);
        Read(part + "." + Base64::Unpadded(Base64::FromBytes(VelderFramework::Encrypt::SHA_2::SHA_2::Sha256Bytes(part, kKey))));
        break;
    }
    default: {  // a signed token whose body is the text as JSON
        const std::string part = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9." + Base64::FromString(rest);
        Read(part + "." + Base64::Unpadded(Base64::FromBytes(VelderFramework::Encrypt::SHA_2::SHA_2::Sha256Bytes(part, kKey))));
        break;
    }
    }
    } catch (const VelderFramework::FormatError&) {
    }
    return 0;
}
