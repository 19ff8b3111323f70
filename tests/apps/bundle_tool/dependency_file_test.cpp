/*
 * Tests the two stages of dependency handling: parsing the text into declarations, then checking
 * those against the set of existing bundles. Syntax faults and repeated declarations belong to the
 * first stage, unknown names and cycles to the second.
 */
#include "apps/bundle_tool/dependency_file.h"

#include <gtest/gtest.h>

namespace {

using bundle_tool::CheckDependencies;
using bundle_tool::ReadDependencyDeclarations;

TEST(DependencyFile, ReadsOneLinePerBundleSkippingCommentsAndRepeatedNames) {
    // The repeated "common" keeps its first position, the carriage return does not become part of
    // a name, and "lone:" is declared with an empty list.
    const auto read = ReadDependencyDeclarations("# shared first\n\n  stage_1: common  ui common\nui:common\r\nlone:\n");
    EXPECT_TRUE(read.problems.empty());
    const std::map<std::string, std::vector<std::string>> expected{
        {"stage_1", {"common", "ui"}}, {"ui", {"common"}}, {"lone", {}}};
    EXPECT_EQ(read.declarations.dependsOn, expected);
}

TEST(DependencyFile, MalformedLinesAreNamedByNumber) {
    const auto read = ReadDependencyDeclarations("a: b\nno colon here\n: b\ntwo words: c\na: c\n");
    const std::vector<std::string> expected{
        "dependencies line 2: expected \"BUNDLE: DEPENDENCY...\"",
        "dependencies line 3: expected \"BUNDLE: DEPENDENCY...\"",
        "dependencies line 4: expected \"BUNDLE: DEPENDENCY...\"",
        "dependencies line 5: bundle a is declared a second time",
    };
    EXPECT_EQ(read.problems, expected);
}

TEST(DependencyFile, MissingBundlesAndCyclesAreRefused) {
    const std::set<std::string> bundles{"a", "b", "c", "d"};
    struct Case {
        const char* text;
        std::vector<std::string> problems;
    } cases[] = {
        {"a: b\nb: c\n", {}},
        {"a: x\n", {"bundle a depends on x, which does not exist"}},
        {"ghost: a\n", {"dependencies of bundle ghost are declared, but there is no such bundle"}},
        {"a: a\n", {"dependency cycle: a -> a"}},
        {"a: b\nb: c\nc: a\n", {"dependency cycle: a -> b -> c -> a"}},
        // A diamond is no cycle; two separate cycles are each reported once.
        {"a: b c\nb: d\nc: d\n", {}},
        {"a: b\nb: a\nc: d\nd: c\n", {"dependency cycle: a -> b -> a", "dependency cycle: c -> d -> c"}},
    };
    for (const auto& c : cases) {
        const auto read = ReadDependencyDeclarations(c.text);
        // Every text here must parse without problems, so what is compared next comes from
        // CheckDependencies alone.
        ASSERT_TRUE(read.problems.empty()) << c.text;
        EXPECT_EQ(CheckDependencies(read.declarations, bundles), c.problems) << c.text;
    }
}

}  // namespace
