#include "platform/http/detail/curl_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/http/detail/header_field_rules.h"

namespace platform::detail {
namespace {

bool IsSuccessStatus(long code) { return code >= 200 && code <= 299; }

bool IsHttpsUrl(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    if (url.size() < kScheme.size()) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        const char c = url[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kScheme[i]) return false;
    }
    return true;
}

// The answer's HTTP version as 10, 11, 20 or 30; 0 when none came.
int AnsweredVersion(CURL* easy) {
    long version = 0;
    if (curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version) != CURLE_OK) return 0;
    switch (version) {
    case CURL_HTTP_VERSION_1_0: return 10;
    case CURL_HTTP_VERSION_1_1: return 11;
    case CURL_HTTP_VERSION_2_0: return 20;
    case CURL_HTTP_VERSION_3: return 30;
    default: return 0;
    }
}

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The first byte position of a "Content-Range: bytes first-last/total" field.
std::optional<std::uint64_t> ContentRangeStart(const std::optional<HttpHeaderMap>& headers) {
    if (!headers) return std::nullopt;
    const auto it = headers->find("Content-Range");
    if (it == headers->end()) return std::nullopt;
    std::string_view value = Trim(it->second);
    if (!value.starts_with("bytes ")) return std::nullopt;
    value.remove_prefix(6);
    std::uint64_t start = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), start);
    if (ec != std::errc() || end == value.data() + value.size() || *end != '-') return std::nullopt;
    return start;
}

}  // namespace

CurlTransfer::CurlTransfer(CURL* easy, std::shared_ptr<HttpRequest> request, std::uint64_t serial,
                           std::chrono::milliseconds defaultStallLimit, std::shared_ptr<const TlsTrust> trust)
    : easy_(easy), request_(std::move(request)), trust_(std::move(trust)),
      stallLimit_(request_->stallLimit_.value_or(defaultStallLimit)),
      lastActivity_(std::chrono::steady_clock::now()) {
    if (request_->downloadPath_ && request_->partialPath_) {
        tempPath_ = *request_->partialPath_;
        keepPartial_ = true;
    } else if (request_->downloadPath_) {
        tempPath_ = *request_->downloadPath_;
        tempPath_ += ".part-" + std::to_string(serial);
    }
}

CurlTransfer::~CurlTransfer() {
    // The handle outlives the transfer in the pool: it must point at nothing
    // that goes away with it.
    curl_easy_setopt(easy_, CURLOPT_PRIVATE, nullptr);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, nullptr);
    if (headerList_) curl_slist_free_all(headerList_);
    discardDownload();
}

// The CA bundle file libcurl was built to trust.
const char* CurlTransfer::BuiltInCaFile() {
    static const std::string path = [] {
        std::string found;
        if (CURL* easy = curl_easy_init()) {
            char* text = nullptr;
            if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &text) == CURLE_OK && text) found = text;
            curl_easy_cleanup(easy);
        }
        return found;
    }();
    return path.empty() ? nullptr : path.c_str();
}

void CurlTransfer::ConfigureNewHandle(CURL* easy, CURLSH* share) {
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // HTTP/2 when the host offers it in its TLS handshake; plain http and
    // hosts without it speak HTTP/1.1.
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // Handles come and go with the requests: the TLS sessions they learned
    // stay for the next one, so a new connection to a known host resumes.
    if (share) curl_easy_setopt(easy, CURLOPT_SHARE, share);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlTransfer::onWrite);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // An HTTP facility: a URL from a server must not read local files or speak other protocols.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
}

bool CurlTransfer::Prepare(std::string& error, bool waitForMultiplexing) {
    const HttpRequest& request = *request_;

    if (keepPartial_) {
        // Kept bytes stay until the answer says whether they are continued.
        const int fd = ::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            file_.reset(::fdopen(fd, "w"));
            if (!file_) ::close(fd);
        }
        if (!file_) {
            error = "cannot open the download file " + tempPath_.string() + ": " +
                    std::error_code(errno, std::generic_category()).message();
            return false;
        }
        // Unbuffered: what was received is in the file, whenever the process ends.
        std::setvbuf(file_.get(), nullptr, _IONBF, 0);
        struct stat info {};
        if (::fstat(fd, &info) == 0 && info.st_size > 0 && !request.partialValidator_.empty() &&
            IsValidFieldValue(request.partialValidator_)) {
            resumeOffset_ = static_cast<std::uint64_t>(info.st_size);
            resumeAsked_ = true;
        }
    } else if (request.downloadPath_) {
        file_.reset(std::fopen(tempPath_.c_str(), "wb"));
        if (!file_) {
            error = "cannot open the download file " + tempPath_.string() + ": " +
                    std::error_code(errno, std::generic_category()).message();
            return false;
        }
    }

    for (const auto& [name, value] : request.headers_) {
        if (resumeAsked_ && (EqualsIgnoreCase(name, "Range") || EqualsIgnoreCase(name, "If-Range"))) continue;
        // libcurl copies the lines as they are: a stray line break would add
        // fields (or a whole request) of the caller's text's choosing.
        if (!IsValidFieldName(name)) {
            error = "invalid request header field name";
            return false;
        }
        if (!IsValidFieldValue(value)) {
            error = "invalid value of the request header field " + name;  // the value may be a secret
            return false;
        }
        // libcurl sends "Name;" as a field with an empty value; "Name:" would remove it.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        headerList_ = curl_slist_append(headerList_, line.c_str());
    }
    if (resumeAsked_) {
        headerList_ = curl_slist_append(headerList_, ("Range: bytes=" + std::to_string(resumeOffset_) + "-").c_str());
        headerList_ = curl_slist_append(headerList_, ("If-Range: " + request.partialValidator_).c_str());
    }
    const bool sendsBody = request.body_.has_value() || request.method_ == HttpMethod::Post ||
                           request.method_ == HttpMethod::Put;
    // No "Expect: 100-continue" round trip before a body.
    if (sendsBody && !request.headers_.Contains("Expect")) headerList_ = curl_slist_append(headerList_, "Expect:");

    // A pooled handle keeps the options of the request before (resetting it
    // costs more than the whole of our own work per request), so everything
    // that differs between requests is set here, every time.
    curl_easy_setopt(easy_, CURLOPT_URL, request.url_.c_str());
    curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout_.count()));
    // Over TLS a burst to a new host waits for the first connection's
    // handshake to say whether it multiplexes, instead of opening one
    // connection per request. Plain http only learns it from the first
    // answer, and never multiplexes: no waiting there.
    curl_easy_setopt(easy_, CURLOPT_PIPEWAIT, waitForMultiplexing && IsHttpsUrl(request.url_) ? 1L : 0L);
    // A deployment's CA file takes the place of libcurl's bundle file (the
    // system's CA folder stays trusted); a pooled handle that had one gets
    // the bundle back when no CA file is set.
    caFile_ = trust_ ? trust_->caFile.string() : std::string();
    curl_easy_setopt(easy_, CURLOPT_CAINFO, caFile_.empty() ? BuiltInCaFile() : caFile_.c_str());
    curl_easy_setopt(easy_, CURLOPT_PINNEDPUBLICKEY,
                     trust_ && trust_->Pins(request.url_) ? trust_->pinnedPublicKey.c_str() : nullptr);
    // Resumable downloads are the large ones: fewer, larger writes.
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, keepPartial_ ? 256L * 1024 : static_cast<long>(CURL_MAX_WRITE_SIZE));

    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    if (sendsBody) {
        // The body goes out from the request's own buffer with an explicit
        // Content-Length; libcurl falls back to chunked encoding only when it
        // has no size, so the size is always given, zero included.
        static const char kEmpty[] = "";
        const bool empty = !request.body_ || request.body_->empty();
        curl_easy_setopt(easy_, CURLOPT_POST, 1L);
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDS,
                         empty ? kEmpty : reinterpret_cast<const char*>(request.body_->data()));
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(empty ? 0 : request.body_->size()));
    }
    switch (request.method_) {
    case HttpMethod::Get:
        if (sendsBody) curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, "GET");
        break;
    case HttpMethod::Post: break;
    case HttpMethod::Put: curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, "PUT"); break;
    case HttpMethod::Delete: curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, "DELETE"); break;
    }
    prepared_ = true;
    return true;
}

std::size_t CurlTransfer::onWrite(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<CurlTransfer*>(self)->write(data, size * count);
}

std::size_t CurlTransfer::onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto* transfer = static_cast<CurlTransfer*>(self);
    transfer->received(size * count);
    transfer->header(std::string_view(data, size * count));
    return size * count;
}

std::optional<std::chrono::steady_clock::time_point> CurlTransfer::StallDeadline(
    std::chrono::steady_clock::time_point now) {
    if (stallLimit_.count() <= 0) return std::nullopt;
    curl_off_t uploaded = 0;
    if (curl_easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK && uploaded != lastUploaded_) {
        // A body going out slowly is no stall; seen at the check, so it counts from now.
        lastUploaded_ = uploaded;
        lastActivity_ = now;
    }
    return lastActivity_ + stallLimit_;
}

std::string CurlTransfer::StallText() const {
    const double seconds = static_cast<double>(stallLimit_.count()) / 1000.0;
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, seconds);
    return "stalled: no data for " + std::string(text, ec == std::errc() ? end : text) + " s";
}

std::size_t CurlTransfer::writeErrorBody(const char* data, std::size_t length) {
    // Only a reason text: the first bytes are kept and the rest is refused,
    // so an endless error answer costs neither memory nor time.
    std::size_t limit = request_->maxErrorBodyBytes_;
    const std::size_t overall = request_->maxResponseBytes_;
    if (overall != 0 && (limit == 0 || overall < limit)) limit = overall;
    std::size_t kept = length;
    if (limit != 0 && length > limit - bodyBytes_) {
        kept = limit - bodyBytes_;
        errorBodyCut_ = true;
    }
    bodyBytes_ += kept;
    auto& body = request_->responseBody_;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    body.insert(body.end(), bytes, bytes + kept);
    return errorBodyCut_ ? 0 : length;  // 0: libcurl ends the transfer
}

void CurlTransfer::received(std::size_t bytes) {
    // A host dripping a byte now and then must not hold a transfer for ever:
    // only a handful of bytes together counts as the answer coming on.
    sinceActivity_ += bytes;
    const auto enough = std::max<std::size_t>(
        1, static_cast<std::size_t>(kStallMinBytesPerSecond * static_cast<std::uint64_t>(stallLimit_.count()) / 1000));
    if (sinceActivity_ < enough) return;
    sinceActivity_ = 0;
    lastActivity_ = std::chrono::steady_clock::now();
}

std::size_t CurlTransfer::write(const char* data, std::size_t length) {
    received(length);
    if (!success_) {
        long code = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
        success_ = IsSuccessStatus(code);
    }
    if (!*success_) return writeErrorBody(data, length);
    // Refused before it is kept: a huge answer never grows memory or the file past the limit.
    const std::size_t limit = request_->maxResponseBytes_;
    if (limit != 0 && length > limit - bodyBytes_) {
        tooLarge_ = true;
        return 0;  // libcurl ends the transfer
    }
    bodyBytes_ += length;
    if (!bodyToFile_) {
        long code = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
        bodyToFile_ = file_ != nullptr && IsSuccessStatus(code);
        if (*bodyToFile_ && !beginFileBody(code)) return 0;
    }
    if (*bodyToFile_) {
        if (std::fwrite(data, 1, length, file_.get()) != length) {
            writeErrno_ = errno != 0 ? errno : EIO;
            return 0;
        }
        const auto& onBytes = request_->downloadObserver_.onBytes;
        if (onBytes && !onBytes(std::span(reinterpret_cast<const std::uint8_t*>(data), length))) {
            stopReason_ = "the download was stopped by its observer";
            return 0;
        }
        return length;
    }
    auto& body = request_->responseBody_;
    body.insert(body.end(), reinterpret_cast<const std::uint8_t*>(data),
                reinterpret_cast<const std::uint8_t*>(data) + length);
    return length;
}

bool CurlTransfer::beginFileBody(long code) {
    std::uint64_t offset = 0;
    if (keepPartial_) {
        std::FILE* file = file_.get();
        if (code == 206) {
            const std::uint64_t expected = resumeAsked_ ? resumeOffset_ : 0;
            if (ContentRangeStart(request_->responseHeaders_) != expected) {
                // Bytes of unknown place: the kept ones no longer count either.
                [[maybe_unused]] const int truncated = ::ftruncate(::fileno(file), 0);
                stopReason_ = "the server answered another part of the file than the one asked for";
                return false;
            }
            offset = expected;
        }
        if ((offset == 0 && ::ftruncate(::fileno(file), 0) != 0) ||
            ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
            writeErrno_ = errno != 0 ? errno : EIO;
            return false;
        }
        request_->resumedFrom_ = offset;
    }
    const auto& onStart = request_->downloadObserver_.onStart;
    static const HttpHeaderMap kNoFields;
    if (onStart && !onStart(static_cast<int>(code),
                            request_->responseHeaders_ ? *request_->responseHeaders_ : kNoFields, offset)) {
        stopReason_ = "the download was stopped by its observer";
        return false;
    }
    return true;
}

void CurlTransfer::header(std::string_view line) {
    auto& headers = request_->responseHeaders_;
    if (line.starts_with("HTTP/")) {
        // A new response starts (after an interim 1xx answer): its fields only.
        headers.reset();
        return;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return;  // the blank end line, or junk
    const std::string_view name = Trim(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));
    if (!headers) headers.emplace();
    auto [it, inserted] = headers->try_emplace(std::string(name), value);
    if (!inserted) {
        it->second += ", ";
        it->second += value;
    }
}

bool CurlTransfer::bodyEndVerified(long code) const {
    if ((code >= 100 && code <= 199) || code == 204 || code == 304) return true;  // no body by the status
    curl_off_t length = -1;
    // libcurl fails a transfer whose Content-Length was not met, and a chunked one without its last chunk.
    if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) return true;
    long version = 0;
    if (curl_easy_getinfo(easy_, CURLINFO_HTTP_VERSION, &version) == CURLE_OK && version >= CURL_HTTP_VERSION_2_0)
        return true;
    const auto& headers = request_->responseHeaders_;
    if (!headers) return false;
    const auto it = headers->find("Transfer-Encoding");
    if (it == headers->end()) return false;
    std::string value = it->second;
    for (char& c : value) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return value.find("chunked") != std::string::npos;
}

int CurlTransfer::AnsweredHttpVersion() const { return AnsweredVersion(easy_); }

void CurlTransfer::Finish(CURLcode result) {
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    HttpRequest& request = *request_;
    request.statusCode_ = static_cast<int>(code);
    if (errorBodyCut_) {
        // The answer itself came: its status and the start of its body stand.
        request.errorBodyTruncated_ = true;
        discardDownload();
    } else if (tooLarge_) {
        request.networkError_ = true;
        request.errorText_ = "answer too large: more than " + std::to_string(request.maxResponseBytes_) + " bytes";
        request.responseBody_.clear();
        discardDownload();
    } else if (result != CURLE_OK) {
        request.networkError_ = true;
        request.errorText_ = errorBuffer_[0] != '\0' ? std::string(errorBuffer_) : curl_easy_strerror(result);
        if (writeErrno_ != 0) {
            request.fileError_ = std::error_code(writeErrno_, std::generic_category());
            request.errorText_ =
                "cannot write the download file " + tempPath_.string() + ": " + request.fileError_.message();
        } else if (!stopReason_.empty()) {
            request.errorText_ = stopReason_;
        }
        discardDownload();
    } else if (file_) {
        std::string error;
        if (IsSuccessStatus(code)) {
            // An empty body wrote nothing: the file still has to be started.
            const bool started = bodyToFile_.has_value() || (bodyToFile_ = beginFileBody(code)).value();
            if (!started) {
                request.networkError_ = true;
                request.errorText_ =
                    stopReason_.empty() ? "cannot start the download file " + tempPath_.string() : stopReason_;
                if (writeErrno_ != 0) request.fileError_ = std::error_code(writeErrno_, std::generic_category());
                discardDownload();
                complete();
                return;
            }
            if (!commitDownload(error)) {
                request.networkError_ = true;
                request.errorText_ = std::move(error);
            }
        } else {
            discardDownload();
        }
    }
    if (!request.networkError_ && !errorBodyCut_) request.bodyEndVerified_ = bodyEndVerified(code);
    complete();
}

void CurlTransfer::FinishWithError(const std::string& text) {
    long code = 0;
    // A pooled handle that never started this transfer still answers with the one before.
    if (prepared_) curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    request_->statusCode_ = static_cast<int>(code);
    request_->networkError_ = true;
    request_->errorText_ = text;
    discardDownload();
    complete();
}

bool CurlTransfer::commitDownload(std::string& error) {
    std::FILE* file = file_.release();
    const bool flushed = std::fflush(file) == 0;
    const bool closed = std::fclose(file) == 0;
    if (!flushed || !closed) {
        error = "cannot write the download file " + tempPath_.string();
        discardDownload();
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(tempPath_, *request_->downloadPath_, ec);
    if (ec) {
        error = "cannot move the download to " + request_->downloadPath_->string() + ": " + ec.message();
        discardDownload();
        return false;
    }
    tempPath_.clear();
    return true;
}

void CurlTransfer::discardDownload() noexcept {
    file_.reset();
    if (keepPartial_) {
        tempPath_.clear();  // what arrived stays for the next request to continue
        return;
    }
    if (!tempPath_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(tempPath_, ignored);
        tempPath_.clear();
    }
}

void CurlTransfer::complete() noexcept {
    // A success cut short is none: callers judge by the status, and a 2xx
    // with a network error would read as an (empty) answer.
    if (request_->networkError_ && IsSuccessStatus(request_->statusCode_)) request_->statusCode_ = 0;
    if (prepared_) {
        request_->httpVersion_ = AnsweredVersion(easy_);
        long connects = 0;
        if (curl_easy_getinfo(easy_, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK && connects > 0)
            request_->newConnections_ = static_cast<int>(connects);
    }
    request_->markDone();
}

}  // namespace platform::detail
