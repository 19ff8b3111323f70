#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace bundle_tool {

// Which bundles each bundle depends on (the bundles the loader loads before
// it), as a game team declares them in a small text file:
//
//   # comment
//   stage_1: common ui
//   ui: common
//
// One line per bundle: its name, ":", then the names it depends on,
// separated by spaces. Bundles without a line depend on nothing.
struct DependencyDeclarations {
    std::map<std::string, std::vector<std::string>> dependsOn;
};

// The declarations of `text`, or the problems with it, one per line, each
// naming its line ("dependencies line 3: ...").
struct DependencyReadResult {
    DependencyDeclarations declarations;
    std::vector<std::string> problems;
};
DependencyReadResult ReadDependencyDeclarations(std::string_view text);

// The problems of `declarations` against the bundles there are: a bundle that
// is declared but does not exist, a dependency on a bundle that does not
// exist, and every dependency cycle ("dependency cycle: a -> b -> a").
std::vector<std::string> CheckDependencies(const DependencyDeclarations& declarations,
                                           const std::set<std::string>& bundleNames);

// The cycles of a dependency graph, each as the path that closes it
// (first name repeated at the end), each cycle reported once.
std::vector<std::vector<std::string>> DependencyCycles(const std::map<std::string, std::vector<std::string>>& graph);

// "a -> b -> a".
std::string CycleText(const std::vector<std::string>& cycle);

}  // namespace bundle_tool
