/*
 * Reports version "1.0" and sets the flag the main loop checks before buying.
 */
#include "hello_velder.h"

#include <iostream>

std::string HelloVelder::OnAppVersionRequired() { return "1.0"; }

void HelloVelder::OnPurchaseReady() {
    purchaseReady = true;
    std::cout << "hello_game: purchase ready, " << Purchase_ProductInfos().size() << " products\n";
}
