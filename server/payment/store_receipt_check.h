#pragma once

#include <filesystem>

#include "server/payment/verified_receipt.h"

namespace game_server {

// A receipt verifier with the store's public key read from a PEM file.
// Without a usable key every receipt is refused (and a warning says so).
ReceiptVerifier StoreReceiptCheck(const std::filesystem::path& publicKeyFile);

}  // namespace game_server
