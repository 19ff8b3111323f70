/*
 * Exercises the two routes by which a URL reaches a receiver: a mailbox file that is read while
 * the receiver is being set, and a native event that the dispatcher passes on during a frame.
 * Debug_WriteURLScheme fills the mailbox, and Event posts a message and runs the frame that
 * delivers it. The mailbox lies in the fixture's scratch directory, but the observers' table is
 * shared by the whole process, so the fixture removes its handler at the end.
 */
#include "framework/notification/notifications.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/core/dispatcher/velder_mainthread_dispatcher.h"
#include "platform/clock/manual_clock.h"
#include "platform/engine/engine.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using VelderFramework::VelderMainthreadDispatcher;
using VelderFramework::Notification::Notifications;
using Parameters = Notifications::Parameters;

// Binary mode keeps line ends as they are on disk, which the exact comparisons with a trailing
// "\n" need. A file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Directory iteration has no defined order, so comparing the result as a whole is reliable for at
// most one entry; sort it before expecting more.
std::vector<std::string> FileNames(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
}

// A real engine with the dispatcher's scene object, and notifications that
// register through the dispatcher's native observers, as the framework wires them.
struct NotificationsTest : testing::Test {
    testing_support::ScratchDir scratch;
    platform::ManualClock clock;
    platform::Engine engine{clock};
    Notifications notifications{&VelderMainthreadDispatcher::AddNativeObserver, scratch.Path()};
    std::vector<Parameters> received;

    // Event addresses its messages to this object by name, so the object and its component have to
    // be in place before a test body starts.
    NotificationsTest() {
        auto& object = engine.CreateObject(std::string(VelderMainthreadDispatcher::kObjectName));
        object.AddComponent<VelderMainthreadDispatcher>();
        engine.RunFrame();
    }

    // The observers' table outlives every test; leave no handler pointing into this one.
    ~NotificationsTest() override { VelderMainthreadDispatcher::AddNativeObserver("URLScheme", nullptr); }

    // The receiver holds a reference, not a copy: the vector has to live for as long as an event
    // can still reach the handler. A vector local to a test is fine if no event follows its end.
    Notifications::Receiver Recorder(std::vector<Parameters>& into) {
        return [&into](const Parameters& parameters) { into.push_back(parameters); };
    }

    void Event(const std::string& param) {
        engine.PostNativeEvent(std::string(VelderMainthreadDispatcher::kObjectName), param);
        engine.RunFrame();
    }

    fs::path Mailbox() const { return scratch / "URLSchemeFile"; }
};

TEST_F(NotificationsTest, MailboxIsDirectlyUnderTheBasePath) {
    EXPECT_EQ(notifications.MailboxPath(), Mailbox());
}

TEST_F(NotificationsTest, MailboxRoundTripCarriesTheLineEnd) {
    ASSERT_EQ(notifications.Debug_WriteURLScheme("app://host?a=1&b=2"), std::nullopt);
    // On writing, "?", "=" and "&" become %3F, %3D and %26, and a line end is added. Reading
    // undoes the escapes but does not trim the line end, so the last value, "2", arrives as "2\n".
    EXPECT_EQ(ReadFile(Mailbox()), "app://host%3Fa%3D1%26b%3D2\n");

    EXPECT_EQ(notifications.SetURLSchemeReceiver(Recorder(received)), std::nullopt);
    EXPECT_EQ(received, (std::vector<Parameters>{{{"a", "1"}, {"b", "2\n"}}})) << "delivered within the call";
    EXPECT_FALSE(fs::exists(Mailbox()));

    // The first call consumed the file, so this one finds no mailbox and the count stays at 1.
    EXPECT_EQ(notifications.SetURLSchemeReceiver(Recorder(received)), std::nullopt);
    EXPECT_EQ(received.size(), 1u) << "a mailbox URL is delivered once";
}

TEST_F(NotificationsTest, DebugWriteReplacesTheMailboxWhole) {
    // Longer than the second URL on purpose: overwriting the file in place without truncating it
    // would leave a tail of "x" behind.
    ASSERT_EQ(notifications.Debug_WriteURLScheme("app://first?long=" + std::string(200, 'x')), std::nullopt);
    ASSERT_EQ(notifications.Debug_WriteURLScheme("app://second?s=1"), std::nullopt);
    EXPECT_EQ(ReadFile(Mailbox()), "app://second%3Fs%3D1\n");
    EXPECT_EQ(FileNames(scratch.Path()), std::vector<std::string>{"URLSchemeFile"}) << "no temporary file left";
}

TEST_F(NotificationsTest, NoMailboxDeliversNothingUntilAnEvent) {
    EXPECT_EQ(notifications.SetURLSchemeReceiver(Recorder(received)), std::nullopt);
    EXPECT_TRUE(received.empty());
}

TEST_F(NotificationsTest, NativeEventDeliversItsUrlAndDeletesTheMailbox) {
    // Registered while the mailbox is still empty, so the file written next is not picked up here
    // and is still there when the event arrives.
    ASSERT_EQ(notifications.SetURLSchemeReceiver(Recorder(received)), std::nullopt);
    // The native side leaves a URL in the mailbox, then raises the event as well.
    ASSERT_EQ(notifications.Debug_WriteURLScheme("app://old?stale=1"), std::nullopt);

    Event("URLScheme:app://host?at=12:30&b=2");
    // Just the event's own URL is delivered. The one in the mailbox is dropped with the file, so
    // "stale" does not show up.
    EXPECT_EQ(received, (std::vector<Parameters>{{{"at", "12:30"}, {"b", "2"}}}));
    EXPECT_FALSE(fs::exists(Mailbox()));

    Event("URLScheme:not a url");
    EXPECT_EQ(received.size(), 2u) << "a URL of another shape still reaches the receiver";
    EXPECT_EQ(received.back(), Parameters{});
}

TEST_F(NotificationsTest, HandlerOutlivesTheNotificationsObject) {
    {
        // Destroyed at the closing brace, before the event is raised, so the registered handler
        // must not refer back to this object.
        Notifications shortLived{&VelderMainthreadDispatcher::AddNativeObserver, scratch.Path()};
        ASSERT_EQ(shortLived.SetURLSchemeReceiver(Recorder(received)), std::nullopt);
    }
    Event("URLScheme:app://host?a=1");
    EXPECT_EQ(received, (std::vector<Parameters>{{{"a", "1"}}}));
}

TEST_F(NotificationsTest, LastReceiverWins) {
    std::vector<Parameters> first;
    std::vector<Parameters> second;
    notifications.SetURLSchemeReceiver(Recorder(first));
    // Registers under the same observer name again, which replaces the earlier handler instead of
    // adding a second one.
    notifications.SetURLSchemeReceiver(Recorder(second));
    Event("URLScheme:app://host?a=1");
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(second, (std::vector<Parameters>{{{"a", "1"}}}));
}

TEST_F(NotificationsTest, EmptyReceiverLeavesTheMailboxWaiting) {
    ASSERT_EQ(notifications.Debug_WriteURLScheme("app://host?a=1"), std::nullopt);
    // An empty receiver neither takes the mailbox during the call nor lets the following event
    // delete it. The event's b=2 reaches nobody, while a=1 waits for the next real receiver.
    EXPECT_EQ(notifications.SetURLSchemeReceiver(nullptr), std::nullopt);
    Event("URLScheme:app://host?b=2");
    EXPECT_TRUE(fs::exists(Mailbox()));

    notifications.SetURLSchemeReceiver(Recorder(received));
    EXPECT_EQ(received, (std::vector<Parameters>{{{"a", "1\n"}}}));
}

TEST_F(NotificationsTest, UnreadableMailboxFailsWithAFileErrorAfterRegistering) {
    testing_support::LogCapture log;
    // Something that is not a file, and cannot be deleted as one, sits at the mailbox path.
    fs::create_directories(Mailbox() / "inside");

    const auto error = notifications.SetURLSchemeReceiver(Recorder(received));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->path, Mailbox());
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(fs::exists(Mailbox() / "inside")) << "left in place";
    ASSERT_EQ(log.Texts(platform::LogLevel::Error).size(), 1u);
    EXPECT_NE(log.Texts(platform::LogLevel::Error)[0].find(Mailbox().string()), std::string::npos);

    // The handler was registered all the same; it cannot delete the mailbox
    // either, but the event's own URL still arrives.
    Event("URLScheme:app://host?a=1");
    EXPECT_EQ(received, (std::vector<Parameters>{{{"a", "1"}}}));
    // One error comes from the registration and the second from the event's failed attempt to
    // delete the mailbox.
    EXPECT_EQ(log.Texts(platform::LogLevel::Error).size(), 2u);
}

TEST_F(NotificationsTest, UnwritableMailboxIsAFileErrorWithoutTheUrlInTheLog) {
    testing_support::LogCapture log;
    // The temporary stream closes at the end of this statement, so the file exists before it is
    // used as a base path.
    std::ofstream(scratch / "plain") << "a file, not a directory";
    Notifications misplaced{&VelderMainthreadDispatcher::AddNativeObserver, scratch / "plain"};

    const auto error = misplaced.Debug_WriteURLScheme("app://host?code=one-time-secret");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->path, scratch / "plain" / "URLSchemeFile");
    EXPECT_EQ(log.Texts(platform::LogLevel::Error).size(), 1u);
    // The query can carry credentials, so the logged error may name the path but not the URL.
    EXPECT_FALSE(log.ContainsSubstring("one-time-secret"));

    // A base path that cannot hold a mailbox simply has none waiting.
    EXPECT_EQ(misplaced.SetURLSchemeReceiver(Recorder(received)), std::nullopt);
    EXPECT_TRUE(received.empty());
}

}  // namespace
