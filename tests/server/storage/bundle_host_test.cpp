/*
 * Runs the server on a scratch directory and checks what it hands out over HTTP: which paths it
 * serves or refuses, how it answers byte ranges and conditional requests, and how it streams large
 * files. The base fixture puts files into bundles_ and starts the server; the range and stream
 * fixtures build on it. Tests then add files or links of their own while the server runs, send
 * requests through Http() or a raw connection, and compare status, headers and body. Deadlines are
 * reached by moving clock_, while waits for the server to react use real time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "tests/server/support/server_test.h"
#include "tests/server/support/slow_clients.h"
#include "tests/support/log_capture.h"

namespace {

using server_testing::ServerTest;

class ServerBundleHostTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        bundles_ = scratch_ / "bundles";
        std::filesystem::create_directories(bundles_ / "android");
        // Each stream is a temporary that closes at the end of its statement, so the contents are
        // written out before the server starts.
        std::ofstream(bundles_ / "android" / "list.json") << R"({"bundles":[]})";
        std::ofstream(bundles_ / "a.txt") << "a text";
        // Sits beside bundles_, one level above what is served, so a path or link that gets out of
        // the directory has a file with known text to hit.
        std::ofstream(scratch_ / "secret.txt") << "outside";
        StartServer([this](game_server::ServerSettings& s) { s.bundleDirectory = bundles_; });
    }

    std::filesystem::path bundles_;
};

TEST_F(ServerBundleHostTest, ServesFilesOfTheBundleDirectory) {
    auto list = Http().Get("/bundles/android/list.json");
    // An empty result means that no answer came at all; the fatal check stops the test before the
    // result is dereferenced.
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 200);
    EXPECT_EQ(list->body, R"({"bundles":[]})");
    auto missing = Http().Get("/bundles/android/none.json");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST_F(ServerBundleHostTest, PathsThatLeaveTheDirectoryAreRefused) {
    // The same climb in three spellings: plain, percent-encoded, and from inside a folder that
    // exists. The last goes from android to bundles and on to the scratch directory, where
    // secret.txt does exist.
    for (const char* path : {"/bundles/../secret.txt", "/bundles/%2e%2e/secret.txt", "/bundles/android/../../secret.txt"}) {
        auto result = Http().Get(path);
        ASSERT_TRUE(result) << path;
        // Which refusal status comes back is left open; the body check also catches the file's
        // text arriving under another status.
        EXPECT_NE(result->status, 200) << path;
        EXPECT_NE(result->body, "outside") << path;
    }
}

TEST_F(ServerBundleHostTest, ANulOrAControlCharacterInThePathIsRefusedInsteadOfCuttingTheNameShort) {
    // "a.txt" exists: a name cut at the NUL would serve it under another name.
    for (const char* path : {"/bundles/a.txt%00.png", "/bundles/a.txt%00", "/bundles/android%00/list.json",
                             "/bundles/a.txt%01", "/bundles/android//list.json", "/bundles/./a.txt", "/bundles/"}) {
        // Besides the cut names, the list holds an empty segment, a "." segment and the bare
        // directory. None of them may be tidied up into a path that is served.
        auto result = Http().Get(path);
        ASSERT_TRUE(result) << path;
        EXPECT_NE(result->status, 200) << path;
        EXPECT_NE(result->body, "a text") << path;
    }
    // Shows that the refusals above come from the spelling of the path: the same file is served
    // under its plain name.
    auto plain = Http().Get("/bundles/a.txt");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 200);
    EXPECT_EQ(plain->body, "a text");
}

TEST_F(ServerBundleHostTest, DotFilesAndFoldersAreNotServed) {
    // The bundle tool builds a version in a dot folder and moves it in whole.
    const auto building = bundles_ / "main" / "Android" / ".2.building-4242";
    std::filesystem::create_directories(building);
    std::ofstream(building / "main.json") << "half built";
    std::filesystem::create_directories(bundles_ / ".git");
    std::ofstream(bundles_ / ".git" / "config") << "hidden";
    std::ofstream(bundles_ / "android" / ".htpasswd") << "hidden";
    // A link with a plain name that leads into a dot folder.
    std::filesystem::create_directory_symlink(building, bundles_ / "main" / "Android" / "linked");
    // The second path is the first with its dot encoded, so the name has to be judged after
    // decoding. The last one has no dot name in the request at all, so only the place the link
    // leads to can give it away.
    for (const char* path : {"/bundles/main/Android/.2.building-4242/main.json", "/bundles/main/Android/%2e2.building-4242/main.json",
                             "/bundles/.git/config", "/bundles/android/.htpasswd", "/bundles/main/Android/linked/main.json"}) {
        auto result = Http().Get(path);
        ASSERT_TRUE(result) << path;
        // The same status as for a missing file, so the answer does not tell that the hidden name
        // exists.
        EXPECT_EQ(result->status, 404) << path;
        EXPECT_NE(result->body, "half built") << path;
        EXPECT_NE(result->body, "hidden") << path;
    }
    // A dot inside a name is no dot name.
    std::ofstream(bundles_ / "android" / "list.v2.json") << "{}";
    EXPECT_EQ(Http().Get("/bundles/android/list.v2.json")->status, 200);
}

TEST_F(ServerBundleHostTest, LinksThatStayInsideTheDirectoryAreFollowed) {
    // A published "current" name for a version is a link; paths without links
    // take a quicker way to the file, so both ways are shown here.
    std::filesystem::create_directories(bundles_ / "versions" / "2");
    std::ofstream(bundles_ / "versions" / "2" / "list.json") << "version 2";
    // A relative target is resolved from the folder that holds the link: versions/2 from bundles_
    // here, and ../a.txt from android below, which is a.txt in bundles_.
    std::filesystem::create_directory_symlink("versions/2", bundles_ / "current");
    std::filesystem::create_symlink("../a.txt", bundles_ / "android" / "a-link.txt");
    const std::pair<const char*, const char*> cases[] = {
        {"/bundles/current/list.json", "version 2"},
        {"/bundles/versions/2/list.json", "version 2"},
        {"/bundles/android/a-link.txt", "a text"},
        {"/bundles/a.txt", "a text"},
    };
    for (const auto& [path, body] : cases) {
        auto result = Http().Get(path);
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(result->status, 200) << path;
        EXPECT_EQ(result->body, body) << path;
    }
    // A folder is no file, whichever way it is reached.
    for (const char* path : {"/bundles/versions/2", "/bundles/current"}) {
        auto result = Http().Get(path);
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(result->status, 404) << path;
    }
}

TEST_F(ServerBundleHostTest, ALinkInsideTheDirectoryDoesNotLeadOutOfIt) {
    // The link's own path lies inside bundles_ and has a plain name, so the requested path alone
    // is not enough: the place it ends up in decides.
    std::filesystem::create_symlink(scratch_ / "secret.txt", bundles_ / "linked.txt");
    auto result = Http().Get("/bundles/linked.txt");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 404);
    EXPECT_NE(result->body, "outside");
}

}  // namespace

namespace {

// Answers as a download host gives them: validators on every file, one byte
// range on request, guarded by "If-Range".
class ServerBundleRangeTest : public ServerBundleHostTest {
protected:
    // The order matters: the base makes the android folder and starts the server, then the file is
    // written and dated back, and only then are its validators fetched. A fatal failure in here
    // keeps the test body from running.
    void SetUp() override {
        ServerBundleHostTest::SetUp();
        std::ofstream(bundles_ / "android" / "b", std::ios::binary) << content_;
        // Older than a second, so its date is a validator too.
        std::filesystem::last_write_time(bundles_ / "android" / "b",
                                         std::filesystem::file_time_type::clock::now() - std::chrono::seconds(10));
        auto head = Http().Get("/bundles/android/b");
        ASSERT_TRUE(head);
        // Both values are kept exactly as the server sent them, to be sent back in later requests.
        // A missing header would give an empty string, which EveryFileCarriesStrongValidators
        // catches.
        etag_ = head->get_header_value("ETag");
        lastModified_ = head->get_header_value("Last-Modified");
    }

    // Twenty different bytes, so a body tells its position: offsets 0 to 9 are the digits and 10
    // to 19 the letters, which makes offset 15 the "f".
    const std::string content_ = "0123456789abcdefghij";
    std::string etag_;
    std::string lastModified_;
};

TEST_F(ServerBundleRangeTest, EveryFileCarriesStrongValidators) {
    auto whole = Http().Get("/bundles/android/b");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, content_);
    EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");
    // Two quotes and at least one character between them. A weak tag would begin with W/ and fail
    // the check of the first character.
    ASSERT_GE(etag_.size(), 3u);
    EXPECT_EQ(etag_.front(), '"');
    EXPECT_EQ(etag_.back(), '"');
    EXPECT_NE(lastModified_.find(" GMT"), std::string::npos);
}

TEST_F(ServerBundleRangeTest, RangesGuardsAndConditionalRequests) {
    // An empty contentRange stands for a header that must be absent. Positions are inclusive and
    // the number after the slash is the full size: "bytes=-3" starts at 20 - 3 = 17 and gives
    // "bytes 17-19/20". A last position past the end is cut to 19, while a first position of 20
    // leaves nothing to send and gives 416.
    struct Case {
        const char* what;
        httplib::Headers headers;
        int status;
        std::string body;
        std::string contentRange;
    } cases[] = {
        {"open range", {{"Range", "bytes=15-"}}, 206, "fghij", "bytes 15-19/20"},
        {"closed range", {{"Range", "bytes=2-4"}}, 206, "234", "bytes 2-4/20"},
        {"last past the end", {{"Range", "bytes=18-99"}}, 206, "ij", "bytes 18-19/20"},
        {"suffix", {{"Range", "bytes=-3"}}, 206, "hij", "bytes 17-19/20"},
        {"nothing missing", {{"Range", "bytes=20-"}}, 416, "", "bytes */20"},
        {"guard holds (tag)", {{"Range", "bytes=15-"}, {"If-Range", etag_}}, 206, "fghij", "bytes 15-19/20"},
        {"guard holds (date)", {{"Range", "bytes=15-"}, {"If-Range", lastModified_}}, 206, "fghij", "bytes 15-19/20"},
        {"guard of another file", {{"Range", "bytes=15-"}, {"If-Range", "\"other\""}}, 200, content_, ""},
        {"several ranges: the whole file", {{"Range", "bytes=0-1,5-6"}}, 200, content_, ""},
        {"malformed: the whole file", {{"Range", "bytes=x-"}}, 200, content_, ""},
        // Malformed is anything but digits where a position goes: never a part of the file.
        {"letters before the dash", {{"Range", "bytes=abc-4"}}, 200, content_, ""},
        {"a sign", {{"Range", "bytes=+1-4"}}, 200, content_, ""},
        {"a space after the unit", {{"Range", "bytes= 0-4"}}, 200, content_, ""},
        {"letters after the dash", {{"Range", "bytes=0-abc"}}, 200, content_, ""},
        {"a sign after the dash", {{"Range", "bytes=1-+4"}}, 200, content_, ""},
        {"a signed suffix", {{"Range", "bytes=-+3"}}, 200, content_, ""},
        {"two dashes", {{"Range", "bytes=--3"}}, 200, content_, ""},
        {"hex", {{"Range", "bytes=0x1-4"}}, 200, content_, ""},
        {"last before first", {{"Range", "bytes=5-3"}}, 200, content_, ""},
        {"no dash", {{"Range", "bytes=3"}}, 200, content_, ""},
        {"another unit", {{"Range", "items=0-4"}}, 200, content_, ""},
        {"no equals sign", {{"Range", "bytes 0-4"}}, 200, content_, ""},
        {"the unit in capitals", {{"Range", "Bytes=2-4"}}, 206, "234", "bytes 2-4/20"},
        {"a first past 64 bits", {{"Range", "bytes=99999999999999999999999-"}}, 416, "", "bytes */20"},
        {"a last past 64 bits", {{"Range", "bytes=18-99999999999999999999999"}}, 206, "ij", "bytes 18-19/20"},
        {"a suffix past 64 bits", {{"Range", "bytes=-99999999999999999999999"}}, 206, content_, "bytes 0-19/20"},
        {"an empty suffix", {{"Range", "bytes=-0"}}, 416, "", "bytes */20"},
        {"not modified", {{"If-None-Match", etag_}}, 304, "", ""},
        {"modified", {{"If-None-Match", "\"other\""}}, 200, content_, ""},
        {"not modified since", {{"If-Modified-Since", lastModified_}}, 304, "", ""},
    };
    for (const auto& c : cases) {
        // A number past 64 bits must act as a very large one and not wrap: as a first position it
        // gives 416, as a last one it is cut to 19, and as a suffix it takes the whole file, still
        // with 206. A malformed range is ignored, which gives 200 and the whole file instead of an
        // error.
        auto result = Http().Get("/bundles/android/b", c.headers);
        ASSERT_TRUE(result) << c.what;
        EXPECT_EQ(result->status, c.status) << c.what;
        EXPECT_EQ(result->body, c.body) << c.what;
        EXPECT_EQ(result->get_header_value("Content-Range"), c.contentRange) << c.what;
    }
}

TEST_F(ServerBundleRangeTest, AFileReplacedInBetweenIsSentWholeToAGuardedRange) {
    const std::string changed = "a new file, longer than the first one";
    // Written under another name and then renamed over the old file, so the served name never
    // stands for a half-written one.
    std::ofstream(bundles_ / "android" / "b.new", std::ios::binary) << changed;
    std::filesystem::rename(bundles_ / "android" / "b.new", bundles_ / "android" / "b");
    // The new file has 37 bytes, so a range from 15 would be valid in it. Only the old tag in
    // "If-Range" keeps a client from joining 15 bytes of the old file to the tail of the new one.
    auto result = Http().Get("/bundles/android/b", {{"Range", "bytes=15-"}, {"If-Range", etag_}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, changed);
    EXPECT_NE(result->get_header_value("ETag"), etag_);
}

// A doubled slash right after /bundles is accepted, while one deeper in the path, as in
// /bundles/android//list.json, is refused in a test above.
TEST_F(ServerBundleRangeTest, AListHostUrlEndingInASlashStillFindsItsFiles) {
    // The client joins the host URL, "/" and the identity.
    auto result = Http().Get("/bundles//android/b");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, content_);
}

}  // namespace

namespace {

using server_testing::RawConnection;

// Long enough for any answer on a loaded machine; only a fault waits it out.
constexpr int kWaitMs = 10'000;

// Bytes that no piece boundary can hide a shift or a repeat in.
std::string Noise(std::size_t size, std::uint32_t seed) {
    // This generator yields the same sequence for the same seed on every run, so a failed
    // comparison can be repeated. The cast below keeps the low 8 bits of each number.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// Written a MiB at a time, so the test itself never holds the file.
void WriteNoise(const std::filesystem::path& file, std::size_t size) {
    std::ofstream out(file, std::ios::binary);
    const std::string block = Noise(1 << 20, 7);
    // The loop condition keeps size - written above zero, so the subtraction cannot wrap. For 1
    // MiB + 5 bytes the second write is 5 bytes long.
    for (std::size_t written = 0; written < size; written += block.size()) {
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - written)));
    }
}

// The process's peak resident memory so far, in bytes.
std::size_t PeakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // stoul skips the blanks after the label and stops at the unit, which is kB: "VmHWM:
        // 2048 kB" becomes 2048 * 1024 = 2097152.
        if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

// Polls until the condition holds or ms of real time have passed; the manual clock has no part in
// it. The condition is tested before the time, so it is tried at least once, and once more after
// the last sleep.
template <class Condition>
bool Within(int ms, Condition condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string BodyOf(const std::string& answer) {
    const auto end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// Files larger than any piece the host reads at a time.
class ServerBundleStreamTest : public ServerBundleHostTest {
protected:
    // Waits for an exact number of answers in progress, since an answer starts and ends on the
    // server's side at no fixed moment after a Send or a clock step.
    bool WaitForAnswering(std::size_t count) {
        return Within(kWaitMs, [&] { return Server().Connections().answering == count; });
    }
};

TEST_F(ServerBundleStreamTest, ALargeFileGoesOutByteForByteWholeAndInRanges) {
    // Not a whole number of pieces, so the last one is short.
    const std::string content = Noise((3 << 20) + 5, 11);
    std::ofstream(bundles_ / "large.bin", std::ios::binary) << content;
    // The expected body is cut out of content by first and count. The second range has an
    // inclusive end, hence the + 1, and runs from just below 256 KiB to just above 768 KiB.
    struct Case {
        const char* what;
        httplib::Headers headers;
        int status;
        std::size_t first;
        std::size_t count;
    } cases[] = {
        {"whole", {}, 200, 0, content.size()},
        {"across pieces", {{"Range", "bytes=262100-786500"}}, 206, 262100, 786500 - 262100 + 1},
        {"to the end", {{"Range", "bytes=1000000-"}}, 206, 1000000, content.size() - 1000000},
        {"suffix", {{"Range", "bytes=-1000"}}, 206, content.size() - 1000, 1000},
    };
    for (const auto& c : cases) {
        auto result = Http().Get("/bundles/large.bin", c.headers);
        ASSERT_TRUE(result) << c.what;
        EXPECT_EQ(result->status, c.status) << c.what;
        // Compared inside EXPECT_TRUE, so a failure prints the size and not megabytes of noise.
        EXPECT_TRUE(result->body == content.substr(c.first, c.count)) << c.what << ": " << result->body.size() << " bytes";
    }
    // Keep-alive holds across streamed answers: the same connection serves the next one.
    auto again = Http().Get("/bundles/a.txt");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, "a text");

    // A raw connection shows any byte that follows the headers. "Connection: close" lets the read
    // end when the server closes instead of after kWaitMs.
    RawConnection head(Server().Port());
    ASSERT_TRUE(head.Send("HEAD /bundles/large.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    bool closed = false;
    const std::string answer = head.ReceiveUntilClosed(kWaitMs, closed);
    EXPECT_TRUE(closed);
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(content.size()) + "\r\n"), std::string::npos) << answer;
    EXPECT_EQ(BodyOf(answer), "");
}

TEST_F(ServerBundleStreamTest, AClientThatStopsReadingHoldsAPieceOfTheFileNotTheFileAndIsCutOffAtTheDeadline) {
    // Twice the 32 MiB of growth allowed below, so a copy of the whole file in memory would not
    // fit under the limit.
    constexpr std::size_t kSize = 64u << 20;
    WriteNoise(bundles_ / "huge.bin", kSize);
    // Taken after the file is written, so the writing is not counted. A peak never falls, so the
    // later difference is the growth since this point.
    const std::size_t peakBefore = PeakResidentBytes();
    RawConnection stuck(Server().Port());
    ASSERT_TRUE(stuck.Send("GET /bundles/huge.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(WaitForAnswering(1));
    // Others are answered meanwhile: nothing waits for the stuck client.
    auto other = Http().Get("/bundles/a.txt");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->body, "a text");
    // A file held whole would show here (the kernel's socket buffers do not).
    EXPECT_LT(PeakResidentBytes() - peakBefore, std::size_t{32} << 20);

    clock_.AdvanceSeconds(11);
    EXPECT_TRUE(WaitForAnswering(0));
    bool closed = false;
    // The first read on this connection: it collects what was sent before the cut, headers
    // included.
    const std::string received = stuck.ReceiveUntilClosed(kWaitMs, closed);
    EXPECT_TRUE(closed);
    EXPECT_LT(received.size(), kSize);
}

TEST_F(ServerBundleStreamTest, TheStallFaultSendsItsBytesThenNothingAndSaysSo) {
    testing_support::LogCapture log;
    const std::string content = Noise(300'000, 3);
    std::ofstream(bundles_ / "stalls.bin", std::ios::binary) << content;
    StartServer([this](game_server::ServerSettings& s) {
        s.bundleDirectory = bundles_;
        s.stallBundlesAfter = 100'000;
    });
    RawConnection stalled(Server().Port());
    ASSERT_TRUE(stalled.Send("GET /bundles/stalls.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const std::string line = "server: fault: bundle answer stalled after 100000 of 300000 bytes: /bundles/stalls.bin";
    // Once the line is logged the server has reached the stall, so the client starts reading only
    // after that.
    ASSERT_TRUE(Within(kWaitMs, [&] { return log.Contains(line); }));
    bool closed = false;
    // An open connection uses up the whole wait, so it is 300 ms here instead of kWaitMs.
    const std::string answer = stalled.ReceiveUntilClosed(300, closed);
    EXPECT_FALSE(closed) << "the connection stays open";
    EXPECT_NE(answer.find("Content-Length: 300000\r\n"), std::string::npos);
    EXPECT_TRUE(BodyOf(answer) == content.substr(0, 100'000)) << BodyOf(answer).size() << " body bytes";

    // Answers no longer than the limit go out whole: the lists beside the bundles.
    auto list = Http().Get("/bundles/android/list.json");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->body, R"({"bundles":[]})");
    // The limit counts the bytes of the answer, not positions in the file: this range lies past
    // byte 100,000 but is only 50,000 long.
    auto tail = Http().Get("/bundles/stalls.bin", {{"Range", "bytes=250000-"}});
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->status, 206);
    EXPECT_TRUE(tail->body == content.substr(250'000));
    // Still one line: neither of the short answers was taken for a stalled one.
    EXPECT_EQ(log.Count(line), 1u);

    // The stalled answer ends at its deadline like any other.
    clock_.AdvanceSeconds(11);
    // The first 100,000 bytes were read above, so the close must add nothing to them.
    const std::string rest = stalled.ReceiveUntilClosed(kWaitMs, closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(rest, "");
}

}  // namespace
