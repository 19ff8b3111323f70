// The information view end to end: the demo server's notice page shown
// natively by the headless shell, its picture fetched and decoded, and the
// same page while the server is in maintenance.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/end_to_end_fixture.h"

namespace e2e_tests {

namespace {

using testing::HasSubstr;

TEST_F(EndToEndTest, TheNoticePageIsBuiltNativelyAndUnderMaintenanceTheMaintenanceActionRuns) {
    ASSERT_NO_FATAL_FAILURE(StartShell());
    ASSERT_NO_FATAL_FAILURE(ShowTopPage(true));
    ASSERT_TRUE(shell_->Send("info native_app/na_notice.php"));
    ASSERT_FALSE(Await("info shown " + server_->BaseUrl() + "native_app/na_notice.php").empty());
    ASSERT_FALSE(Await("info done 10").empty());

    EXPECT_EQ(ShellCount("info object 0 heading 8 8 "), 1u);
    EXPECT_EQ(ShellCount("info object 1 image 8 "), 1u) << "the banner was fetched and decoded";
    EXPECT_EQ(ShellCount(" 96 24 Winter festival <- " + server_->BaseUrl() + "static/notice_banner.png"), 1u);
    EXPECT_EQ(ShellCount(" paragraph "), 2u);
    EXPECT_EQ(ShellCount("info object 3 item 32 "), 1u) << "list items are indented";
    EXPECT_EQ(ShellCount("• 100 gold coins on the first day"), 1u);
    EXPECT_EQ(ShellCount("info object 6 heading "), 1u);
    EXPECT_EQ(ShellCount("Servers rest on Tuesdays from 3:00 to 4:00 & may answer slowly."), 1u);
    EXPECT_EQ(ShellCount("info object 8 link 8 "), 1u);
    EXPECT_EQ(ShellCount("Older notices -> " + server_->BaseUrl() + "native_app/na_notice.php?page=archive"), 1u);
    EXPECT_EQ(ShellCount("Support site -> https://support.mirlo.example/"), 1u);
    EXPECT_THAT(server_->Log(), HasSubstr("GET /tq_mirlo/static/notice_banner.png -> 200"));

    // A tap on the other site's link loads nothing; one on the archive loads it in the view.
    ASSERT_TRUE(shell_->Send("info tap 9"));
    ASSERT_FALSE(Await("info outside https://support.mirlo.example/").empty());
    ASSERT_TRUE(shell_->Send("info tap 8"));
    ASSERT_FALSE(Await("info shown " + server_->BaseUrl() + "native_app/na_notice.php?page=archive").empty());
    ASSERT_FALSE(Await("info done 3").empty());

    Admin({"maintenance", "on"});
    ASSERT_TRUE(shell_->Send("info native_app/na_notice.php"));
    ASSERT_FALSE(Await("info failed 599 ").empty());
    // The action is committed while the answer is handled and runs in the
    // next frame, before the view reports what it built.
    ASSERT_FALSE(Await("maintenance action").empty());
    ASSERT_FALSE(Await("info object 0 error 8 8 ").empty());
    ASSERT_NO_FATAL_FAILURE(EndShell());
    EXPECT_THAT(server_->Log(), HasSubstr("GET /tq_mirlo/native_app/na_notice.php -> 599"));
}

}  // namespace

}  // namespace e2e_tests
