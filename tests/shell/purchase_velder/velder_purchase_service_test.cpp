// The purchase bridge's service on the framework.
#include <gtest/gtest.h>

#include "framework/purchase/settings/purchase_settings.h"
#include "shell/purchase_velder/velder_purchase_service.h"

namespace {

using VelderFramework::PurchaseSettings;

TEST(VelderPurchaseService, TheViewerIdIsTheFrameworksSharedSetting) {
    mirlo::VelderPurchaseService service;
    service.SetViewerId(std::string("u000000000000001"));
    EXPECT_EQ(PurchaseSettings::viewerId, "u000000000000001");
    service.SetViewerId(std::nullopt);
    EXPECT_FALSE(PurchaseSettings::viewerId);
}

TEST(VelderPurchaseService, WithoutTheFrameworksPurchaseOperationsItIsNeverReady) {
    mirlo::VelderPurchaseService service;
    service.Reload();
    EXPECT_FALSE(service.IsReady());
    int failures = 0;
    service.Purchase("myPurchaseId_x", "coin100", [](const std::string&) { FAIL() << "no purchase can succeed"; },
                     [&](const std::string& id, const mirlo::PurchaseErrorCodes&, const std::string&,
                         const VelderFramework::VelderStatus&) {
                         EXPECT_EQ(id, "myPurchaseId_x");
                         ++failures;
                     });
    EXPECT_EQ(failures, 1);
}

}  // namespace
