#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace mirlo_apps {

// How a program ends right after reading its command line: --help and
// --version with 0 and their text for standard output, a usage error with 2
// and its message for standard error.
struct CommandLineEnd {
    int status = 0;
    std::string text;

    // Writes the text where it belongs and answers the status.
    int Report() const;
};

// Parses `argv` into `app`; absent when the program goes on to run. Every
// program's usage errors exit 2, whatever the error's kind.
std::optional<CommandLineEnd> ParseCommandLine(CLI::App& app, int argc, char** argv);

// Adds --version: "<program> <version> (revision <commit>)" from the build manifest.
void AddVersionFlag(CLI::App& app, std::string_view program);
std::string VersionLine(std::string_view program);

// An http or https URL with a host; with `UrlEnd::Slash` it must end in "/"
// (a base that paths are appended to).
enum class UrlEnd { Slash, Any };
CLI::Validator HttpUrl(UrlEnd end);

}  // namespace mirlo_apps
