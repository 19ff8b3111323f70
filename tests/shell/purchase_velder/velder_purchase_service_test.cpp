// The purchase bridge's service on the framework.
#include <gtest/gtest.h>

#include "framework/purchase/settings/purchase_settings.h"
#include "shell/purchase_velder/velder_purchase_service.h"
#include "tests/support/log_capture.h"

namespace {

using VelderFramework::PurchaseSettings;

// The setting is static, so it is shared by all service objects and outlives this one. Writing
// nullopt clears it, which also keeps the value from reaching later tests.
TEST(VelderPurchaseService, TheViewerIdIsTheFrameworksSharedSetting) {
    mirlo::VelderPurchaseService service;
    service.SetViewerId(std::string("u000000000000001"));
    EXPECT_EQ(PurchaseSettings::viewerId, "u000000000000001");
    service.SetViewerId(std::nullopt);
    EXPECT_FALSE(PurchaseSettings::viewerId);
}

// A refused purchase logs "not yet. 1" and reports neither success nor failure. A caller waiting
// for an outcome would wait forever, so IsReady has to be true before Purchase is called.
TEST(VelderPurchaseService, WithoutAFrameworkInstanceNothingIsReadyAndPurchasesOnlyWarn) {
    testing_support::LogCapture log;
    mirlo::VelderPurchaseService service;
    service.Reload();
    EXPECT_FALSE(service.IsReady());
    service.Purchase("myPurchaseId_x", "coin100", [](const std::string&) { FAIL() << "no purchase can succeed"; },
                     [](const std::string&, const mirlo::PurchaseErrorCodes&, const std::string&,
                        const VelderFramework::VelderStatus&) { FAIL() << "a refusal calls no callback"; });
    EXPECT_TRUE(log.Contains("not yet. 1"));
}

}  // namespace
