/*
 * Feeds known pairs of bytes and Base64 text through the converter in both directions, then checks
 * text handling, refusals and padding. The table-driven part runs one body per named row, so a new
 * vector needs one more row. Strings pass through UTF-8 on the way in and out, where malformed
 * sequences become U+FFFD. Refused text must throw from both decoding calls.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "framework/encrypt/format_error.h"
#include "framework/representation/base64.h"

namespace {

using VelderFramework::FormatError;
using VelderFramework::Encrypt::Bytes;
using VelderFramework::Representation::Base64::Base64;

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

struct Encoding {
    const char* name;
    Bytes bytes;
    std::string text;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Encoding; a failure then shows the row's name.
void PrintTo(const Encoding& c, std::ostream* os) { *os << c.name; }

class Base64Encodings : public testing::TestWithParam<Encoding> {};

TEST_P(Base64Encodings, EncodeAndDecodeBothWays) {
    const Encoding& c = GetParam();
    EXPECT_EQ(Base64::FromBytes(c.bytes), c.text);
    EXPECT_EQ(Base64::ConvertToBytes(c.text), c.bytes);
}

// RFC 4648 test vectors, plus the two characters beyond the letters and digits.
INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64Encodings,
                         testing::Values(Encoding{"empty", {}, ""}, Encoding{"f", Text("f"), "Zg=="},
                                         Encoding{"fo", Text("fo"), "Zm8="}, Encoding{"foo", Text("foo"), "Zm9v"},
                                         Encoding{"foob", Text("foob"), "Zm9vYg=="},
                                         Encoding{"fooba", Text("fooba"), "Zm9vYmE="},
                                         Encoding{"foobar", Text("foobar"), "Zm9vYmFy"},
                                         Encoding{"plus_and_slash", Bytes{0xfb, 0xff, 0xbf}, "+/+/"},
                                         Encoding{"all_zero", Bytes{0, 0, 0, 0}, "AAAAAA=="}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(Base64Text, StringsGoThroughUtf8) {
    // Five bytes make one full group of three and a rest of two, hence eight characters with a
    // single "=".
    EXPECT_EQ(Base64::FromString("\xC3\xA9t\xC3\xA9"), "w6l0w6k=");
    EXPECT_EQ(Base64::ConvertToStr("w6l0w6k="), "\xC3\xA9t\xC3\xA9");
    // Bytes that are not UTF-8 read as replacement characters.
    EXPECT_EQ(Base64::ConvertToStr(Base64::FromBytes(Bytes{'a', 0xff, 'b'})), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(Base64::FromString("a\xFF"), Base64::FromString("a\xEF\xBF\xBD"));
    // A lone surrogate written as UTF-8 is one character, so one U+FFFD.
    EXPECT_EQ(Base64::FromString("a\xED\xA0\x80"), Base64::FromString("a\xEF\xBF\xBD"));
    // The literal is split before "b" because b is a hex digit and would be read into the \xBD
    // escape.
    EXPECT_EQ(Base64::ConvertToStr(Base64::FromBytes(Bytes{0xed, 0xbf, 0xbf, 'b'})), "\xEF\xBF\xBD" "b");
}

TEST(Base64Text, TextThatIsNotBase64IsAFormatError) {
    // Several entries have a length divisible by four, so a length check alone would not refuse
    // them: the last is 4 + 2 + 2 = 8 bytes. The "-" and "_" of the URL alphabet are refused too.
    const char* bad[] = {"Zg=",      "Zg",   "Z",        "Z===", "====",     "Zg==Zg==",  "Zm9v!A==",
                         "Zm-v",     "Zm_v", "Zm9v\n",   "Zm 9", "=Zm9",     "Zm=v",      "Zm9v\xC3\xA9" "AA"};
    for (const char* text : bad) {
        EXPECT_THROW(Base64::ConvertToBytes(text), FormatError) << text;
        EXPECT_THROW(Base64::ConvertToStr(text), FormatError) << text;
    }
}

TEST(Base64Padding, UnpaddedRemovesEveryTrailingEqualsAndPaddedRestoresIt) {
    struct Case {
        std::string padded;
        std::string unpadded;
    };
    for (const Case& c : {Case{"Zg==", "Zg"}, Case{"Zm8=", "Zm8"}, Case{"Zm9v", "Zm9v"}, Case{"", ""},
                          Case{"Zm9vYg==", "Zm9vYg"}}) {
        EXPECT_EQ(Base64::Unpadded(c.padded), c.unpadded) << c.padded;
        // Padding fills up to a multiple of four: "Zg" has two characters and gets "==", "Zm8" has
        // three and gets "=".
        EXPECT_EQ(Base64::Padded(c.unpadded), c.padded) << c.unpadded;
    }
    EXPECT_EQ(Base64::Unpadded("===="), "");
    EXPECT_EQ(Base64::Padded("Zg=="), "Zg==");
}

}  // namespace
