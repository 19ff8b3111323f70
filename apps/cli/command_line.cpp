/*
 * Turns a command line into either a program that goes on to run or an exit status with its text,
 * and supplies a version flag and a URL check for the options. ParseCommandLine catches the
 * exceptions CLI11 throws and hands them back as a value, whose Report() gives main its return
 * value. The version text is put together only when the flag is used, because the flag holds a
 * callback to VersionLine and not a finished string.
 */
#include "apps/cli/command_line.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>
#include <iterator>


namespace mirlo_apps {

int CommandLineEnd::Report() const {
    (status == 0 ? std::cout : std::cerr) << text;
    return status;
}

std::optional<CommandLineEnd> ParseCommandLine(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::CallForHelp&) {
        return CommandLineEnd{0, app.help()};
    } catch (const CLI::CallForAllHelp&) {
        return CommandLineEnd{0, app.help("", CLI::AppFormatMode::All)};
    } catch (const CLI::CallForVersion& version) {
        return CommandLineEnd{0, std::string(version.what()) + "\n"};
    } catch (const CLI::ParseError& error) {
        // The help and version exceptions derive from ParseError too, so this handler must come
        // after theirs; placed first, it would make --help a usage error with status 2.
        return CommandLineEnd{2, app.get_name() + ": " + error.what() + "\nRun with --help for the options.\n"};
    }
}

std::string VersionLine(std::string_view program) {
    // The build writes the manifest at every build, so the revision is the one built.
    std::string version = MIRLO_PROJECT_VERSION;
    std::string revision;
    std::ifstream file(MIRLO_BUILD_MANIFEST_FILE);
    // Parsing here does not throw: a missing or malformed manifest gives a value that is no
    // object, so the compiled-in version stands and no revision is shown.
    const auto manifest = nlohmann::json::parse(std::istreambuf_iterator<char>(file), {}, nullptr, false);
    if (manifest.is_object()) {
        if (const auto found = manifest.find("appVersion"); found != manifest.end() && found->is_string())
            version = found->get<std::string>();
        if (const auto found = manifest.find("scmCommitId"); found != manifest.end() && found->is_string())
            revision = found->get<std::string>().substr(0, 12);
    }
    return std::string(program) + " " + version + (revision.empty() ? "" : " (revision " + revision + ")");
}

void AddVersionFlag(CLI::App& app, std::string_view program) {
    app.set_version_flag("--version", [name = std::string(program)] { return VersionLine(name); },
                         "print the version and source revision, then exit");
}

CLI::Validator HttpUrl(UrlEnd end) {
    return CLI::Validator(
        [end](std::string& url) -> std::string {
            const bool http = url.starts_with("http://");
            if (!http && !url.starts_with("https://")) return "URL " + url + " must start with http:// or https://";
            // The schemes are 7 and 8 characters long; the rest must begin with a host, so an
            // empty rest or a leading slash is refused.
            const auto host = url.substr(http ? 7 : 8);
            if (host.empty() || host.front() == '/') return "URL " + url + " names no host";
            if (end == UrlEnd::Slash && !url.ends_with("/"))
                return "URL " + url + " must end in \"/\" (paths are appended to it): " + url + "/";
            return {};
        },
        end == UrlEnd::Slash ? "URL ending in /" : "URL");
}

}  // namespace mirlo_apps
