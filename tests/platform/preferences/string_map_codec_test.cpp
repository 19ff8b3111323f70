/*
 * Tests the codec that turns a string map into bytes and back. One test sends awkward keys and
 * values through both directions; the other builds encodings by hand and expects nullopt for each
 * malformed one. Together they pin the format: a magic line, an entry count, then length-prefixed
 * keys and values in ascending key order.
 */
#include "platform/preferences/detail/string_map_codec.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::detail::DecodeStringMap;
using platform::detail::EncodeStringMap;
using platform::detail::StringMap;
using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Lowest byte first, so 258 becomes 2, 1, 0, 0.
std::string le32(std::uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return out;
}

TEST(StringMapCodec, AnyBytesSurviveTheRoundTrip) {
    const StringMap map{{"", "empty key"},
                        {"mirlo_email_addr", "a@b.example"},
                        {"nul", std::string("a\0b", 3)},
                        {"not utf-8", "\xff\xfe\x80"},
                        {"lines", "one\ntwo\r\n"},
                        {"separator", "_|||_"},
                        {"empty", ""},
                        {"\xe3\x81\x82", "\xe3\x81\x84"}};
    EXPECT_EQ(DecodeStringMap(EncodeStringMap(map)), map);
    EXPECT_EQ(DecodeStringMap(EncodeStringMap({})), StringMap{});
}

TEST(StringMapCodec, RefusesWhatItDidNotWrite) {
    const std::string magic = "VSMAP1\n";
    // The smallest useful encoding, 7 + 4 + 4 + 1 + 4 + 1 = 21 bytes. It must decode, or the
    // refusals below would prove nothing about the layout they vary.
    const std::string one = magic + le32(1) + le32(1) + "k" + le32(1) + "v";
    ASSERT_EQ(DecodeStringMap(bytesOf(one)), (StringMap{{"k", "v"}}));
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The huge length would wrap a 32-bit offset if it were added before the bounds check.
    // Refusing repeated and unsorted keys means a map cannot be accepted in several different
    // spellings.
    for (const Case& c :
         {Case{"empty", ""}, Case{"other magic", "VSMAP2\n" + le32(0)}, Case{"magic only", magic},
          Case{"truncated count", magic + "\x01"}, Case{"missing entry", magic + le32(1)},
          Case{"key past the end", magic + le32(1) + le32(9) + "k"},
          Case{"value past the end", magic + le32(1) + le32(1) + "k" + le32(2) + "v"},
          Case{"huge length", magic + le32(1) + le32(0xffffffffu) + "k"}, Case{"trailing byte", one + "x"},
          Case{"repeated key", magic + le32(2) + le32(1) + "k" + le32(0) + le32(1) + "k" + le32(0)},
          Case{"keys out of order", magic + le32(2) + le32(1) + "b" + le32(0) + le32(1) + "a" + le32(0)},
          Case{"plain text", "mirlo_email_addr=a@b.example\n"}}) {
        EXPECT_EQ(DecodeStringMap(bytesOf(c.bytes)), std::nullopt) << c.name;
    }
}

}  // namespace
