#pragma once

#include <filesystem>

#include "server/payment/verified_receipt.h"

namespace game_server {

// A receipt verifier with the store's public key from a PEM file (the local
// store writes it as "store_public_key.pem" in its directory). The file is
// looked at at each check and read again when it changed (StoreKeyFile), so
// a server started before the store made its key pair, or after the key
// changed, checks with the key that stands now.
// Without a readable, usable key no receipt can be checked: each check says
// so (no store key) and logs a warning.
ReceiptVerifier StoreReceiptCheck(std::filesystem::path publicKeyFile);

}  // namespace game_server
