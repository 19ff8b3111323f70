#pragma once

#include <string>

#include "framework/core/velder/velder.h"

// The game's framework object: Velder with the override points the game
// changes. Everything not overridden keeps the framework's defaults.
class HelloVelder : public VelderFramework::Velder {
public:
    using Velder::Velder;

    // The game's own version, sent with every request of the framework.
    std::string OnAppVersionRequired() override;
    // Told once the purchase feature has its products.
    void OnPurchaseReady() override;

    bool purchaseReady = false;
};
