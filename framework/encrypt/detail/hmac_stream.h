#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "framework/encrypt/bytes.h"
#include "framework/encrypt/detail/hmac.h"

struct evp_mac_ctx_st;

namespace VelderFramework::Encrypt::detail {

// HMAC fed piece by piece, for inputs that are prepared while they are hashed.
// The keyed state is cleansed when the stream goes away.
class HmacStream {
public:
    HmacStream(HmacDigest digest, std::span<const std::uint8_t> key);
    ~HmacStream();
    HmacStream(const HmacStream&) = delete;
    HmacStream& operator=(const HmacStream&) = delete;

    void Update(std::span<const std::uint8_t> data);
    // The digest; the stream takes no more data afterwards.
    Bytes Final();

private:
    struct ContextDeleter {
        void operator()(evp_mac_ctx_st* context) const noexcept;
    };
    std::unique_ptr<evp_mac_ctx_st, ContextDeleter> context_;
};

}  // namespace VelderFramework::Encrypt::detail
