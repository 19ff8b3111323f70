/*
 * Builds the notices as plain HTML text and draws their banner as a PNG in memory. The HTML names
 * the banner only by a relative address, so the picture is fetched apart from the page. The PNG is
 * put together from raw pixel rows, packed with zlib and wrapped in length-and-checksum chunks. It
 * is made once and then shared by later calls.
 */
#include "server/pages/notice_page.h"

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace game_server {

namespace {

// Writes the highest byte first, as PNG wants its numbers: 96 becomes the bytes 00 00 00 60.
void AppendBigEndian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

// The length counts the data alone, while the checksum covers the type and the data, hence the
// joined `body`. `type` must have at least four characters, as exactly four are read.
void AppendChunk(std::string& png, const char* type, const std::string& data) {
    AppendBigEndian(png, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    png += body;
    AppendBigEndian(png, static_cast<std::uint32_t>(
                             crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A 96 x 24 banner: a horizontal gradient in the game's green, as 8-bit RGB.
std::string MakeBanner() {
    constexpr int kWidth = 96;
    constexpr int kHeight = 24;
    // Each row is one filter byte and 96 pixels of three bytes, 289 bytes, so the 24 rows make
    // 6936.
    std::string raw;
    for (int y = 0; y < kHeight; ++y) {
        raw += '\0';  // no filter
        for (int x = 0; x < kWidth; ++x) {
            // Red runs from 40 to 135 and green from 120 to 215 across a row, and blue from 60 to
            // 152 down the rows. All stay below 256, so a larger size or step must be checked
            // against wrapping.
            raw += static_cast<char>(40 + x);
            raw += static_cast<char>(120 + x);
            raw += static_cast<char>(60 + y * 4);
        }
    }
    // Goes in as the room in `packed` and comes back from compress2 as the bytes used, which is
    // why IDAT takes `packedSize` and not the vector's size.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<Bytef> packed(packedSize);
    compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 9);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    AppendBigEndian(header, kWidth);
    AppendBigEndian(header, kHeight);
    // The explicit length of 5 keeps the zero bytes, at which a plain literal would end.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
    AppendChunk(png, "IHDR", header);
    AppendChunk(png, "IDAT", std::string(reinterpret_cast<const char*>(packed.data()), packedSize));
    AppendChunk(png, "IEND", {});
    return png;
}

}  // namespace

std::string NoticePage(const QueryParams& query) {
    // A missing `page`, or any other value, shows the current notices.
    const bool archive = QueryValue(query, "page") == "archive";
    std::string html =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>mirlo notices</title></head><body>\n";
    if (archive) {
        html += "<h1>Older notices</h1>\n"
                "<p>The first season of mirlo opened its doors.</p>\n"
                "<p><a href=\"na_notice.php\">Back to the notices</a></p>\n";
    } else {
        html += "<h1>Notices</h1>\n"
                "<img src=\"../static/notice_banner.png\" alt=\"Winter festival\">\n"
                "<p>The winter festival starts on <b>December 24</b>. Log in every day for a gift:</p>\n"
                "<ul><li>100 gold coins on the first day</li><li>a festival outfit on the third day</li>"
                "<li>a rare pet on the seventh day</li></ul>\n"
                "<h2>Maintenance</h2>\n"
                "<p>Servers rest on Tuesdays from 3:00 to 4:00 &amp; may answer slowly.</p>\n"
                "<p><a href=\"na_notice.php?page=archive\">Older notices</a></p>\n"
                "<p><a href=\"https://support.mirlo.example/\">Support site</a></p>\n";
    }
    html += "</body></html>\n";
    return html;
}

const std::string& NoticeBannerPng() {
    // Made on the first call, once even when several threads ask together; the reference stays
    // good until the program ends.
    static const std::string banner = MakeBanner();
    return banner;
}

}  // namespace game_server
