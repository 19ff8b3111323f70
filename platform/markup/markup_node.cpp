/*
 * Names nodes for display and passes a link's tap to the MarkupView on the parent object, which
 * decides where the link leads.
 */
#include "platform/markup/markup_node.h"

#include "platform/engine/scene_object.h"
#include "platform/markup/markup_view.h"

namespace platform::markup {

// The look wins over the kind: a loading image is "placeholder", not "image".
std::string_view MarkupNode::KindName(BlockKind kind, Look look) {
    switch (look) {
    case Look::ImageLoading: case Look::ImagePlaceholder: return "placeholder";
    case Look::ErrorText: return "error";
    case Look::Block: break;
    }
    return ToString(kind);
}

void MarkupNode::Tap() {
    if (block_.kind != BlockKind::Link || !Owner().Parent()) return;
    if (auto* view = Owner().Parent()->GetComponent<MarkupView>()) view->FollowLink(*this);
}

}  // namespace platform::markup
