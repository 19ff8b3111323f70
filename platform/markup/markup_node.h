#pragma once

#include <string_view>

#include "platform/engine/component.h"
#include "platform/markup/markup_block.h"
#include "platform/platform_export.h"

namespace platform::markup {

// What one object built by a markup view stands for. The object also has a
// LayoutRect (where it is inside the view) and a TextLabel (text, links,
// placeholders of pictures that failed) or an Image (decoded pictures).
class VELDER_PLATFORM_EXPORT MarkupNode final : public Component {
public:
    // How the node shows: its kind's text or picture, a placeholder for a
    // picture that is loading or failed, or the view's error text.
    enum class Look { Block, ImageLoading, ImagePlaceholder, ErrorText };

    MarkupNode(SceneObject& owner, MarkupBlock block, Look look) : Component(owner), block_(std::move(block)), look_(look) {}

    const MarkupBlock& Block() const { return block_; }
    Look GetLook() const { return look_; }
    void SetLook(Look look) { look_ = look; }
    // "heading", "paragraph", "item", "link", "image", "placeholder" or "error".
    std::string_view KindName() const { return KindName(block_.kind, look_); }
    static std::string_view KindName(BlockKind kind, Look look);

    // A player's tap on this node; only links react (through their view).
    void Tap();

private:
    MarkupBlock block_;
    Look look_;
};

}  // namespace platform::markup
