#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/http_request.h"
#include "platform/http/tls_trust.h"

namespace platform::detail {

// One request's life on the network thread: the easy handle's set-up, the
// callbacks that collect the response, and the hand-over of the outcome to
// the request. Network thread only.
class CurlTransfer {
public:
    // Takes the easy handle for the transfer's life; `serial` makes the
    // download's temporary file name unique.
    // `defaultStallLimit` holds unless the request sets its own.
    // `trust` says whom the peer's certificate may come from.
    CurlTransfer(CURL* easy, std::shared_ptr<HttpRequest> request, std::uint64_t serial,
                 std::chrono::milliseconds defaultStallLimit, std::shared_ptr<const TlsTrust> trust);
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // Sets the options every request shares on a handle fresh from
    // curl_easy_init; `share` (may be null) holds what the handles share.
    static void ConfigureNewHandle(CURL* easy, CURLSH* share);
    static const char* BuiltInCaFile();
    // Sets the request's own options on the handle (new, or pooled with an
    // earlier request's).
    // `waitForMultiplexing`: over TLS, wait for a connection being set up
    // to the same host to say whether it multiplexes (instead of opening
    // another one). On failure the transfer cannot start and `error` says why.
    bool Prepare(std::string& error, bool waitForMultiplexing = true);
    // The HTTP version the answer came in (10, 11, 20, 30), 0 for none. Read
    // it before Finish: the request is the caller's again after that.
    int AnsweredHttpVersion() const;

    CURL* Easy() const { return easy_; }
    HttpRequest& Request() const { return *request_; }

    // When the transfer stalls unless something passes before; none without
    // a stall limit. Bytes sent count as something passing.
    std::optional<std::chrono::steady_clock::time_point> StallDeadline(std::chrono::steady_clock::time_point now);
    // The network error text of a stalled transfer.
    std::string StallText() const;

    // Completes the request from libcurl's result and sets its done flag.
    void Finish(CURLcode result);
    // Completes the request as a network error with `text`.
    void FinishWithError(const std::string& text);

private:
    struct FileCloser {
        void operator()(std::FILE* file) const noexcept { std::fclose(file); }
    };

    static std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
    std::size_t write(const char* data, std::size_t length);
    void received(std::size_t bytes);
    void header(std::string_view line);
    // Positions the download file for a 2xx answer's body and tells the
    // observer; false ends the transfer.
    bool beginFileBody(long code);
    // Moves the temporary download onto its path; false with `error` set.
    bool commitDownload(std::string& error);
    void discardDownload() noexcept;
    std::size_t writeErrorBody(const char* data, std::size_t length);
    bool bodyEndVerified(long code) const;
    void complete() noexcept;

    CURL* easy_;
    std::shared_ptr<HttpRequest> request_;
    std::shared_ptr<const TlsTrust> trust_;
    std::string caFile_;  // what CURLOPT_CAINFO points at, for the transfer's life
    curl_slist* headerList_ = nullptr;
    char errorBuffer_[CURL_ERROR_SIZE] = {};

    std::unique_ptr<std::FILE, FileCloser> file_;
    std::filesystem::path tempPath_;
    std::optional<bool> bodyToFile_;  // decided by the status of the first body bytes
    std::size_t bodyBytes_ = 0;       // received so far, against the request's limit
    bool tooLarge_ = false;
    bool keepPartial_ = false;         // a resumable download: the file outlives a failure
    bool resumeAsked_ = false;
    std::uint64_t resumeOffset_ = 0;
    int writeErrno_ = 0;
    std::string stopReason_;           // why the file body was refused, when it was
    std::optional<bool> success_;      // the answer's status is 2xx; known with its first body byte
    bool errorBodyCut_ = false;        // an error body reached its limit: the rest was refused
    bool prepared_ = false;            // the handle carries this transfer: its results are ours
    std::chrono::milliseconds stallLimit_;
    // Bytes (head and body) move the stall limit's clock on once they add up
    // to this rate over the limit: a drip slower than it is a stall.
    static constexpr std::size_t kStallMinBytesPerSecond = 16;
    std::size_t sinceActivity_ = 0;
    std::chrono::steady_clock::time_point lastActivity_;
    curl_off_t lastUploaded_ = 0;
};

}  // namespace platform::detail
