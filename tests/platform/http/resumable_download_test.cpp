/*
 * Checks what a resumable download leaves on disk when a transfer is cut, refused, answered
 * wrongly or stopped, and when it continues from kept bytes instead of starting over. Each test
 * sets the server's answer for /f and, where it needs earlier bytes, seeds the partial file with
 * Keep before it calls Download. Download sends the request and waits for its end, so status,
 * error text and files can be inspected right after it. Server, client and paths are shared within
 * one test, so a second Download meets the partial file the first one left.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/http/http_client.h"
#include "platform/http/http_request.h"
#include "platform/storage/atomic_file.h"
#include "tests/support/ranged_file.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_http_server.h"

namespace {

using platform::HttpClient;
using platform::HttpMethod;
using platform::HttpRequest;
using testing_support::RangedFile;
using testing_support::ReceivedRequest;
using testing_support::TestResponse;

// A file that cannot be read gives "<missing>" and not an empty string, so an expectation can tell
// a file that is gone from one that exists with no bytes in it.
std::string FileText(const std::filesystem::path& path) {
    const auto bytes = platform::ReadWholeFile(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
}

class ResumableDownloadTest : public testing::Test {
protected:
    // A resumable download of /f; `observer` sees what is written.
    std::shared_ptr<HttpRequest> Download(const std::string& validator, HttpRequest::DownloadObserver observer = {}) {
        auto request = std::make_shared<HttpRequest>(HttpMethod::Get, server.Url("/f"));
        request->SetDownloadFile(target);
        request->SetDownloadPartialFile(part, validator);
        request->SetDownloadObserver(std::move(observer));
        client.Send(request);
        // The wait is bounded, so a transfer that never ends fails the check below instead of
        // hanging the test run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!request->IsDone() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        // ASSERT_TRUE needs a function returning void, so after ten seconds without an end the
        // request is still handed back and the caller's own checks run on it.
        EXPECT_TRUE(request->IsDone());
        return request;
    }

    void Keep(const std::string& bytes) {
        // A failed ASSERT leaves only Keep, not the test that called it.
        ASSERT_TRUE(platform::WriteFileAtomically(part, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
    }

    // Must stay declared before target and part: members are initialised in declaration order, and
    // both paths are built from it.
    testing_support::ScratchDir dir;
    const std::filesystem::path target = dir / "file.bin";
    const std::filesystem::path part = dir / "file.part";
    testing_support::TestHttpServer server;
    HttpClient client;
    // 10000 bytes whose letter changes at 5000, so a body joined at a wrong offset shows up in its
    // length or in the place of the change.
    const std::string content = std::string(5000, 'a') + std::string(5000, 'b');
};

TEST_F(ResumableDownloadTest, WhatArrivedBeforeACutOrAnErrorAnswerIsKept) {
    RangedFile file{content, "\"t\"", "", 3000};
    server.On("GET", "/f", [&](const ReceivedRequest& r) { return file.Answer(r); });
    // 99 is a value no correct run reports, so the 0 expected below can only come from the start
    // callback.
    std::uint64_t startOffset = 99, observed = 0;
    int startStatus = 0;
    HttpRequest::DownloadObserver observer{
        [&](int status, const platform::HttpHeaderMap& headers, std::uint64_t offset) {
            startStatus = status;
            startOffset = offset;
            return headers.contains("ETag");
        },
        [&](std::span<const std::uint8_t> bytes) {
            observed += bytes.size();
            return true;
        }};
    auto cut = Download("", observer);
    // The cut counts as a network error even though status 200 had already arrived. The 3000 bytes
    // stay in the partial file, and the target is not created from an incomplete body.
    EXPECT_TRUE(cut->IsNetworkError());
    EXPECT_EQ(startStatus, 200);
    EXPECT_EQ(startOffset, 0u);
    EXPECT_EQ(observed, 3000u);
    EXPECT_EQ(FileText(part), content.substr(0, 3000));
    EXPECT_FALSE(std::filesystem::exists(target));

    // The second request finds 3000 bytes on disk. The body of an error answer is not part of the
    // file, so "busy" must neither be appended to them nor replace them.
    server.Respond("GET", "/f", TestResponse::Text(503, "busy"));
    auto busy = Download("\"t\"");
    EXPECT_EQ(busy->StatusCode(), 503);
    EXPECT_EQ(FileText(part), content.substr(0, 3000));
}

TEST_F(ResumableDownloadTest, ContinuesWithARangeGuardedByTheValidator) {
    Keep(content.substr(0, 4000));
    RangedFile file{content, "\"t\"", "", std::nullopt};
    server.On("GET", "/f", [&](const ReceivedRequest& r) { return file.Answer(r); });
    std::uint64_t startOffset = 0;
    auto request = Download("\"t\"", {[&](int, const platform::HttpHeaderMap&, std::uint64_t offset) {
                                          startOffset = offset;
                                          return true;
                                      },
                                      nullptr});
    EXPECT_FALSE(request->IsNetworkError()) << request->ErrorText();
    EXPECT_EQ(request->StatusCode(), 206);
    EXPECT_EQ(request->ResumedFrom(), 4000u);
    EXPECT_EQ(startOffset, 4000u);
    // The range begins at the size of the partial file and is open at its end. If-Range asks the
    // server to honour it only while the validator still matches and to send the whole file
    // otherwise, which keeps bytes of two versions from being joined.
    EXPECT_EQ(*server.Received()[0].Header("Range"), "bytes=4000-");
    EXPECT_EQ(*server.Received()[0].Header("If-Range"), "\"t\"");
    EXPECT_EQ(FileText(target), content);
    EXPECT_FALSE(std::filesystem::exists(part));
}

TEST_F(ResumableDownloadTest, AWholeAnswerStartsTheFileOver) {
    Keep(std::string(4000, 'z'));  // bytes of an older file
    // The kept bytes go with "old" but the file now carries "new", so the whole body comes back.
    // Appending it would give 4000 + 10000 bytes beginning with z.
    RangedFile file{content, "\"new\"", "", std::nullopt};
    server.On("GET", "/f", [&](const ReceivedRequest& r) { return file.Answer(r); });
    auto request = Download("\"old\"");
    EXPECT_EQ(request->StatusCode(), 200);
    EXPECT_EQ(request->ResumedFrom(), 0u);
    EXPECT_EQ(FileText(target), content);
}

TEST_F(ResumableDownloadTest, ARangeAnswerAtAnotherPlaceFailsAndDropsTheKeptBytes) {
    Keep(content.substr(0, 4000));
    // Header and body agree with each other, 9900 bytes from offset 100, but the request asked for
    // offset 4000. Appending them would make a file of 13900 bytes with a repeated stretch.
    server.Respond("GET", "/f", TestResponse::Text(206, content.substr(100), {{"Content-Range", "bytes 100-9999/10000"}}));
    auto request = Download("\"t\"");
    EXPECT_TRUE(request->IsNetworkError());
    EXPECT_EQ(request->ErrorText(), "the server answered another part of the file than the one asked for");
    // Empty and not "<missing>": the partial file is still there but holds nothing, so there is
    // nothing left to resume from.
    EXPECT_EQ(FileText(part), "");
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(ResumableDownloadTest, AnObserverCanStopTheTransfer) {
    server.Respond("GET", "/f", TestResponse::Text(200, content));
    // The start callback may be null. The data callback refuses the first piece, which ends a good
    // 200 answer as a network error with a text of its own.
    auto request = Download("", {nullptr, [](std::span<const std::uint8_t>) { return false; }});
    EXPECT_TRUE(request->IsNetworkError());
    EXPECT_EQ(request->ErrorText(), "the download was stopped by its observer");
    EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
