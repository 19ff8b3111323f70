// Writes the build manifest resource: velder_build_manifest_writer OUTPUT
// field=value... (field names of BuildManifestObject), as BuildManifestText
// forms it. The file is replaced only when its content changes, and then
// atomically.
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "framework/app_manifest/build_manifest_object.h"
#include "framework/app_manifest/build_manifest_text.h"

namespace {

using VelderFramework::AppManifest::BuildManifestObject;
namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text. The manifest text is never empty, so
// WriteIfChanged then goes on to write.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteIfChanged(const fs::path& path, const std::string& text) {
    std::error_code ec;
    if (fs::exists(path, ec) && ReadFile(path) == text) return;
    fs::create_directories(path.parent_path());
    // The temporary file lies beside the target because a rename can replace a file in one step
    // only within one file system.
    const fs::path temporary = path.parent_path() / ("." + path.filename().string() + ".tmp");
    {
        // The stream is closed at the end of this block, before the file is renamed.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // The explicit flush brings a write error to light here, so that a partial file does not
        // replace the old one.
        if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
    }
    fs::rename(temporary, path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " OUTPUT field=value...\n";
        return 2;
    }
    BuildManifestObject record;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        // The split is at the first '=', so a value may contain more of them: buildMessage=a=b
        // sets buildMessage to "a=b".
        const auto eq = argument.find('=');
        if (eq == std::string::npos || !record.SetField(argument.substr(0, eq), argument.substr(eq + 1))) {
            std::cerr << "not a build manifest field: " << argument << "\n";
            return 2;
        }
    }
    // Forming the text can throw as well as writing it; both end in exit code 1, while wrong
    // arguments give 2 before any file is touched.
    try {
        WriteIfChanged(argv[1], VelderFramework::AppManifest::BuildManifestText(record));
    } catch (const std::exception& e) {
        std::cerr << "build manifest not written: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
