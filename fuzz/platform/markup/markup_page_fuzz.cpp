// A page for the information view, from markup to laid-out objects: any
// bytes give blocks, and the blocks stack top to bottom within the width.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/support/fuzz_check.h"
#include "platform/markup/markup_layout.h"
#include "platform/markup/markup_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    const auto document = platform::markup::ParseMarkup(html, "http://game.test/tq_mirlo/notice.php");
    std::vector<platform::markup::LayoutItem> items;
    for (const auto& block : document.blocks) {
        // Only pictures may come without text; headings carry their level.
        if (block.kind != platform::markup::BlockKind::Image) FUZZ_CHECK(!block.text.empty());
        FUZZ_CHECK((block.kind == platform::markup::BlockKind::Heading) == (block.headingLevel > 0));
        FUZZ_CHECK(block.headingLevel >= 0 && block.headingLevel <= 6);
        items.push_back({&block, {}});
    }
    const float width = 320;
    const auto placed = platform::markup::LayOut(items, width);
    FUZZ_CHECK(placed.size() == items.size());
    float bottom = 0;
    for (const auto& place : placed) {
        FUZZ_CHECK(place.position.y >= bottom);
        FUZZ_CHECK(place.position.x + place.size.x <= width || place.size.x <= 1);
        bottom = place.position.y + place.size.y;
    }
    return 0;
}
