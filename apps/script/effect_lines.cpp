/*
 * Builds the text of effect lines from typed values and hands it back as an owned string, leaving
 * the writing to the caller. Fixed-shape lines go through one joining helper that puts a space
 * between the parts, while web view calls, audio calls and the product list are concatenated by
 * hand. Optional names become a dash, floats take their shortest round-trip form, and certain free
 * texts are first flattened and shortened. Nothing is kept between calls, so the functions can be
 * used in any order.
 */
#include "apps/script/effect_lines.h"

#include <charconv>

namespace mirlo_script {

namespace {

// The parts are views, so temporaries such as a std::to_string result need only live until the
// call returns its own string.
std::string join(std::initializer_list<std::string_view> parts) {
    std::string line;
    for (const auto part : parts) {
        // The separator depends on the line so far, not on the part: an empty part after the first
        // still gets its space, so "label", "Title" and "" give "label Title " with a trailing
        // space.
        if (!line.empty()) line += ' ';
        line += part;
    }
    return line;
}

// The view points into the caller's optional, which must outlive it. Only an absent value becomes
// the dash; a present but empty string stays empty.
std::string_view orNone(const std::optional<std::string>& value) { return value ? std::string_view(*value) : "-"; }

}  // namespace

std::string ShortestFloat(float value) {
    char buffer[32];
    // Without a precision argument to_chars picks the fewest digits that round-trip, whatever the
    // locale: 0.5f gives "0.5" and 1.0f gives "1". It writes no terminating null, hence the string
    // built from the range up to end.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

namespace {

// Texts from a page or a server may hold line breaks: one effect stays one
// line, and a long text is cut on a character boundary.
std::string OneLine(std::string_view text) {
    // The limit counts bytes, not characters, and leaves out the dots, so a result has at most 203
    // bytes.
    constexpr std::size_t kMax = 200;
    std::string out;
    for (char c : text) out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    if (out.size() > kMax) {
        // UTF-8 continuation bytes have 10 as their top bits. If a three-byte character fills
        // bytes 199 to 201, byte 200 is a continuation, so the cut moves back to 199 and drops the
        // whole character. Reading out[cut] is in range because the size exceeds 200 here.
        std::size_t cut = kMax;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
        out += "...";
    }
    return out;
}

}  // namespace

std::string MaintenanceLine() { return "maintenance action"; }

std::string InfoShownLine(std::string_view url) { return join({"info", "shown", url}); }

std::string InfoFailedLine(int code, std::string_view reason) {
    return join({"info", "failed", std::to_string(code), OneLine(reason)});
}

std::string InfoOutsideLine(std::string_view url) { return join({"info", "outside", url}); }

std::string InfoObjectLine(std::size_t index, std::string_view kind, float x, float y, float width, float height,
                           std::string_view text) {
    // Both branches of the conditional become a std::string temporary, which lives until join has
    // copied it. The dash keeps the last field filled for an object without text.
    return join({"info", "object", std::to_string(index), kind, ShortestFloat(x), ShortestFloat(y),
                 ShortestFloat(width), ShortestFloat(height), text.empty() ? "-" : OneLine(text)});
}

std::string InfoDoneLine(std::size_t objects) { return join({"info", "done", std::to_string(objects)}); }

std::string SceneLine(std::string_view scene) { return join({"scene", scene}); }

std::string ReadyLine(std::string_view scene, std::string_view url) { return join({"ready", scene, url}); }

std::string WebViewLine(const platform::WebViewCall& call) {
    using Kind = platform::WebViewCall::Kind;
    switch (call.kind) {
    case Kind::Configure:
        return std::string("configure background=") +
               (call.options.background == platform::WebViewOptions::Background::Opaque ? "opaque" : "transparent") +
               " user-agent=" + call.options.userAgent;
    case Kind::Load: return "load " + call.url;
    case Kind::PageNavigation: return "navigate " + call.url;
    case Kind::Show: return "show";
    case Kind::Hide: return "hide";
    case Kind::Margins:
        return "margins " + std::to_string(call.margins.left) + " " + std::to_string(call.margins.top) + " " +
               std::to_string(call.margins.right) + " " + std::to_string(call.margins.bottom);
    case Kind::Back: return "back " + call.url;
    case Kind::Forward: return "forward " + call.url;
    }
    // Reached by a kind that has no case above; the "web" prefix sets such lines apart from the
    // handled ones.
    return "web " + platform::ToString(call.kind);
}

std::string AudioLine(const platform::AudioCall& call) {
    std::string line = "audio " + platform::ToString(call.kind) + " " + call.source + " " + call.clip.value_or("-");
    // Only a volume change carries the extra last field, so the other kinds end at the clip.
    if (call.kind == platform::AudioCall::Kind::SetVolume) line += " " + ShortestFloat(call.volume);
    return line;
}

std::string SpriteLine(std::string_view object, const std::optional<std::string>& sprite) {
    return join({"sprite", object, orNone(sprite)});
}

std::string LabelLine(std::string_view object, std::string_view text) { return join({"label", object, text}); }

std::string LogLine(platform::LogLevel level, std::string_view text) {
    return join({"log", platform::ToString(level), text});
}

std::string TimeoutLine(std::string_view text) { return join({"timeout", text}); }

std::string BootFailedLine(int code, std::string_view reason) {
    return join({"boot-failed", std::to_string(code), reason});
}

std::string RefreshFailedLine(int code, std::string_view reason) {
    return join({"refresh-failed", std::to_string(code), reason});
}

std::string AccountFailedLine(std::string_view command, std::string_view step, std::string_view reason) {
    // Kept in a named variable because the joined view points into it. The emptiness test follows
    // the flattening, so a reason of one line break counts as a space, not as missing.
    const std::string text = OneLine(reason);
    return join({"account", "failed", command, step, text.empty() ? std::string_view("-") : std::string_view(text)});
}

std::string StateLine(std::string_view key, const std::optional<std::string>& value) {
    return join({"state", key, orNone(value)});
}

std::string StoreInitializedLine(const std::vector<std::string>& availableProducts) {
    std::string line = "store initialized";
    // Each product brings its own leading space, so an empty list leaves just "store initialized".
    for (const auto& product : availableProducts) line += " " + product;
    return line;
}

std::string StoreInitializeFailedLine(platform::store::InitializationFailureReason reason) {
    return join({"store", "initialize-failed", platform::store::ToString(reason)});
}

std::string StorePurchaseLine(std::string_view product) { return join({"store", "purchase", product}); }

std::string StoreCompletedLine(std::string_view product, std::string_view transaction) {
    return join({"store", "completed", product, transaction});
}

std::string StoreAnsweredLine(std::string_view transaction, platform::store::PurchaseProcessingResult result) {
    return join({"store", "answered", transaction, platform::store::ToString(result)});
}

std::string StoreFailedLine(const std::optional<std::string>& product, platform::store::PurchaseFailureReason reason) {
    // The dash for an absent product keeps the reason in the fourth position.
    return join({"store", "failed", orNone(product), platform::store::ToString(reason)});
}

std::string StoreConfirmedLine(std::string_view product, std::string_view transaction) {
    return join({"store", "confirmed", product, transaction});
}


std::string StoreSettledLine(std::size_t count) { return join({"store", "settled", std::to_string(count)}); }

}  // namespace mirlo_script
