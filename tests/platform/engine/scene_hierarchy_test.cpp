/*
 * Builds small trees of scene objects in a real engine and checks what parent links mean for
 * lookup, positions, destruction and scene changes. The Make helper creates an object, places it
 * and hangs it under a parent, and the tests then call the engine or the object directly. No frame
 * is ever run, so the effects checked here must be visible as soon as the call returns. The engine
 * owns the objects, and the tests hold plain references to them.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock/manual_clock.h"
#include "platform/engine/engine.h"

namespace {

using platform::SceneObject;
using platform::Vector2;
using Change = SceneObject::ParentChange;

struct SceneHierarchyTest : ::testing::Test {
    platform::ManualClock clock;
    platform::Engine engine{clock};

    // The position is set before the parent and the local value is kept, so the given point is
    // relative to the parent: {1, 2} under a parent at {10, 20} ends up at {11, 22} in the world.
    SceneObject& Make(const std::string& name, SceneObject* parent = nullptr, Vector2 at = {}) {
        SceneObject& object = engine.CreateObject(name);
        object.SetLocalPosition(at);
        if (parent) object.SetParent(parent, Change::KeepLocalPosition);
        return object;
    }
};

TEST_F(SceneHierarchyTest, FindsDepthFirstWithTheObjectItselfFirst) {
    SceneObject& root = Make("Content");
    SceneObject& a = Make("a", &root);
    Make("Content", &a);  // deeper than root itself
    SceneObject& b = Make("b", &root);
    SceneObject& target = Make("target", &a);
    Make("target", &b);  // later in depth-first order
    EXPECT_EQ(root.FindInHierarchy("Content"), &root);
    // The walk visits root, a, the inner Content, the target under a, then b and its target. A
    // breadth-first walk would meet both targets on the same level, but the order of parents still
    // puts the one under a first.
    EXPECT_EQ(root.FindInHierarchy("target"), &target);
    EXPECT_EQ(b.FindInHierarchy("a"), nullptr);  // only downwards
}

TEST_F(SceneHierarchyTest, ReparentingKeepsTheLocalOrTheWorldPosition) {
    SceneObject& left = Make("left", nullptr, {10, 20});
    SceneObject& right = Make("right", nullptr, {100, 200});
    SceneObject& child = Make("child", &left, {1, 2});
    EXPECT_EQ(child.WorldPosition(), (Vector2{11, 22}));

    ASSERT_TRUE(child.SetParent(&right, Change::KeepLocalPosition));
    EXPECT_EQ(child.LocalPosition(), (Vector2{1, 2}));
    EXPECT_EQ(child.WorldPosition(), (Vector2{101, 202}));
    EXPECT_TRUE(left.Children().empty());
    // Both child lists must change together with the parent pointer: the old parent forgets the
    // child and the new one gains it.
    EXPECT_EQ(right.Children(), (std::vector<SceneObject*>{&child}));

    ASSERT_TRUE(child.SetParent(&left, Change::KeepWorldPosition));
    EXPECT_EQ(child.WorldPosition(), (Vector2{101, 202}));
    // Keeping the world position recomputes the local one from the new parent: 101 - 10 = 91 and
    // 202 - 20 = 182.
    EXPECT_EQ(child.LocalPosition(), (Vector2{91, 182}));
}

TEST_F(SceneHierarchyTest, AnObjectCannotBecomeItsOwnAncestor) {
    SceneObject& top = Make("top");
    SceneObject& middle = Make("middle", &top);
    SceneObject& bottom = Make("bottom", &middle);
    // A refused call returns false and leaves the links untouched. Accepting it would close a
    // loop, and a walk up the parents would never end.
    EXPECT_FALSE(top.SetParent(&bottom));
    EXPECT_FALSE(top.SetParent(&top));
    EXPECT_EQ(top.Parent(), nullptr);
    EXPECT_EQ(bottom.Parent(), &middle);
}

TEST_F(SceneHierarchyTest, DestroyingAnObjectDestroysItsDescendants) {
    SceneObject& top = Make("top");
    SceneObject& middle = Make("middle", &top);
    Make("bottom", &middle);
    SceneObject& sibling = Make("sibling", &top);
    // Destroyed outside a frame, the objects are gone from lookups right after the call. The
    // reference to middle must not be used from here on.
    engine.Destroy(middle);
    EXPECT_EQ(engine.FindObject("middle"), nullptr);
    EXPECT_EQ(engine.FindObject("bottom"), nullptr);
    EXPECT_EQ(top.Children(), (std::vector<SceneObject*>{&sibling}));
    EXPECT_EQ(engine.ObjectCount(), 2u);
}

TEST_F(SceneHierarchyTest, ChildrenOfAKeptObjectSurviveASceneChange) {
    engine.RegisterScene("Next", [](platform::Engine&) {});
    SceneObject& kept = Make("kept");
    Make("child", &kept);
    SceneObject& dropped = Make("dropped");
    SceneObject& orphan = Make("orphan", &dropped);
    engine.KeepAcrossScenes(kept);
    engine.KeepAcrossScenes(orphan);  // kept itself, its parent is not
    engine.LoadScene("Next");
    ASSERT_NE(engine.FindObject("child"), nullptr);
    EXPECT_EQ(engine.FindObject("child")->Parent(), &kept);
    EXPECT_EQ(engine.FindObject("dropped"), nullptr);
    // Comparing addresses shows that the same object came through and was not built again. Its
    // parent link must be cleared, since it would otherwise point at the destroyed object.
    EXPECT_EQ(&orphan, engine.FindObject("orphan"));
    EXPECT_EQ(orphan.Parent(), nullptr);
}

}  // namespace
