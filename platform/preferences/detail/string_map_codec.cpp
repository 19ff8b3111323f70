/*
 * Turns a string map into one byte block and back. Encoding appends to a single vector through
 * putU32 and putString; decoding walks the same layout with a Reader, which steps past a length or
 * a text only once it is known to fit. Short input comes back as an empty optional, and
 * DecodeStringMap stops at the first one, so its caller gets a whole map or nothing.
 */
#include "platform/preferences/detail/string_map_codec.h"

#include <string_view>

namespace platform::detail {

namespace {

constexpr std::string_view kMagic = "VSMAP1\n";

void putU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    // Shifting puts the low byte first whatever the host's byte order: 258 becomes 02 01 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void putString(std::vector<std::uint8_t>& out, const std::string& text) {
    putU32(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::optional<std::uint32_t> u32() {
        // pos_ never passes the end, so the subtraction cannot wrap; comparing what is left also
        // avoids overflow in a sum such as pos_ + length.
        if (bytes_.size() - pos_ < 4) return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(bytes_[pos_ + i]) << (8 * i);
        pos_ += 4;
        return value;
    }

    std::optional<std::string> string() {
        const auto length = u32();
        // The length comes from the input, so it is checked before any text is allocated. Zero is
        // valid and gives an empty string.
        if (!length || bytes_.size() - pos_ < *length) return std::nullopt;
        std::string text(reinterpret_cast<const char*>(bytes_.data() + pos_), *length);
        pos_ += *length;
        return text;
    }

    bool skipMagic() {
        if (bytes_.size() < kMagic.size()) return false;
        if (std::string_view(reinterpret_cast<const char*>(bytes_.data()), kMagic.size()) != kMagic) return false;
        pos_ = kMagic.size();
        return true;
    }

    bool atEnd() const { return pos_ == bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

}  // namespace

std::vector<std::uint8_t> EncodeStringMap(const StringMap& map) {
    std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
    putU32(out, static_cast<std::uint32_t>(map.size()));
    for (const auto& [key, value] : map) {
        putString(out, key);
        putString(out, value);
    }
    return out;
}

std::optional<StringMap> DecodeStringMap(std::span<const std::uint8_t> bytes) {
    Reader reader(bytes);
    if (!reader.skipMagic()) return std::nullopt;
    const auto count = reader.u32();
    if (!count) return std::nullopt;
    StringMap map;
    // Nothing is reserved from the count, so an overlarge one merely ends at the first missing
    // entry.
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto key = reader.string();
        if (!key) return std::nullopt;
        auto value = reader.string();
        if (!value) return std::nullopt;
        // The encoder writes keys in order; anything else was not written by it.
        if (!map.empty() && !(map.rbegin()->first < *key)) return std::nullopt;
        // The order check makes the end the right place for this key, so the hint spares a tree
        // search.
        map.emplace_hint(map.end(), std::move(*key), std::move(*value));
    }
    if (!reader.atEnd()) return std::nullopt;
    return map;
}

}  // namespace platform::detail
