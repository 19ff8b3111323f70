/*
 * Parses line-based dependency declarations and checks them as a graph. ReadDependencyDeclarations
 * judges syntax and repeated declarations; CheckDependencies then compares the result with the
 * known bundle names and has DependencyCycles look for loops, which CycleText prints. The cycle
 * search takes a plain map, so it works equally on a graph that came from elsewhere. Bad input
 * becomes problem text, and the remaining lines or names are still examined.
 */
#include "apps/bundle_tool/dependency_file.h"

#include <algorithm>
#include <sstream>

namespace bundle_tool {

namespace {

// Returns a view into the argument, so the caller's text must outlive it. Dropping "\r" lets files
// with Windows line ends read the same; blank text gives an empty view.
std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> words;
    std::istringstream in{std::string(text)};
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

}  // namespace

std::string CycleText(const std::vector<std::string>& cycle) {
    std::string text;
    for (const auto& name : cycle) text += (text.empty() ? "" : " -> ") + name;
    return text;
}

DependencyReadResult ReadDependencyDeclarations(std::string_view text) {
    DependencyReadResult result;
    std::istringstream in{std::string(text)};
    int number = 0;
    for (std::string raw; std::getline(in, raw);) {
        ++number;
        const std::string_view line = Trim(raw);
        // "#" starts a comment only at the beginning of a line: "ui: common # base" declares three
        // dependencies, "common", "#" and "base".
        if (line.empty() || line.front() == '#') continue;
        const std::string where = "dependencies line " + std::to_string(number) + ": ";
        const auto colon = line.find(':');
        const std::string_view name = colon == std::string_view::npos ? std::string_view() : Trim(line.substr(0, colon));
        // The word count refuses names with inner spaces, such as "stage 1: common".
        if (colon == std::string_view::npos || name.empty() || Words(name).size() != 1) {
            result.problems.push_back(where + "expected \"BUNDLE: DEPENDENCY...\"");
            continue;
        }
        // The entry is made before its dependencies are read, so "ui:" alone is a valid
        // declaration with an empty list. For a repeated bundle the first line's list stays and
        // the second is ignored.
        auto [it, added] = result.declarations.dependsOn.try_emplace(std::string(name));
        if (!added) {
            result.problems.push_back(where + "bundle " + std::string(name) + " is declared a second time");
            continue;
        }
        for (auto& dependency : Words(line.substr(colon + 1))) {
            // A repeated dependency is not a problem: "ui: common common" yields one entry.
            if (std::find(it->second.begin(), it->second.end(), dependency) != it->second.end()) continue;
            it->second.push_back(std::move(dependency));
        }
    }
    return result;
}

std::vector<std::vector<std::string>> DependencyCycles(const std::map<std::string, std::vector<std::string>>& graph) {
    // Depth-first from each name in order; a back edge to a name on the
    // current path closes a cycle. Names are finished once, so each cycle is
    // found from its first name in the walk and reported once.
    enum class Mark { Unseen, OnPath, Done };
    std::map<std::string, Mark> marks;
    std::vector<std::string> path;
    std::vector<std::vector<std::string>> cycles;
    // A lambda cannot name itself, so it receives itself as self in order to recurse.
    const auto visit = [&](const auto& self, const std::string& name) -> void {
        // Marking before following the edges makes a bundle that depends on itself show up as the
        // cycle "a -> a".
        marks[name] = Mark::OnPath;
        path.push_back(name);
        // A name without an entry in the graph has no outgoing edges and is simply finished.
        if (const auto it = graph.find(name); it != graph.end()) {
            for (const auto& next : it->second) {
                const Mark mark = marks.count(next) ? marks[next] : Mark::Unseen;
                if (mark == Mark::OnPath) {
                    // With path a, b, c and an edge from c to b, the copy starts at b and gives "b
                    // -> c -> b"; a merely leads to the cycle and is left out.
                    std::vector<std::string> cycle(std::find(path.begin(), path.end(), next), path.end());
                    cycle.push_back(next);
                    cycles.push_back(std::move(cycle));
                } else if (mark == Mark::Unseen) {
                    self(self, next);
                }
            }
        }
        path.pop_back();
        marks[name] = Mark::Done;
    };
    // Each name is tried as a start because the graph may fall into unconnected parts. The map's
    // order makes the reports repeatable.
    for (const auto& [name, unused] : graph) {
        if (!marks.count(name) || marks[name] == Mark::Unseen) visit(visit, name);
    }
    return cycles;
}

std::vector<std::string> CheckDependencies(const DependencyDeclarations& declarations,
                                           const std::set<std::string>& bundleNames) {
    std::vector<std::string> problems;
    for (const auto& [name, dependencies] : declarations.dependsOn) {
        if (!bundleNames.count(name)) {
            problems.push_back("dependencies of bundle " + name + " are declared, but there is no such bundle");
        }
        for (const auto& dependency : dependencies) {
            if (!bundleNames.count(dependency)) {
                problems.push_back("bundle " + name + " depends on " + dependency + ", which does not exist");
            }
        }
    }
    for (const auto& cycle : DependencyCycles(declarations.dependsOn)) {
        problems.push_back("dependency cycle: " + CycleText(cycle));
    }
    return problems;
}

}  // namespace bundle_tool
