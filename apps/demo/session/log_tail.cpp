#include "apps/demo/session/log_tail.h"

#include <fstream>

namespace mirlo_demo {

std::vector<std::string> LogTail::NewLines() {
    std::vector<std::string> lines;
    std::ifstream in(file_, std::ios::binary);
    if (!in) return lines;
    in.seekg(static_cast<std::streamoff>(read_));
    std::string line;
    while (std::getline(in, line)) {
        if (in.eof()) break;  // no newline yet: read it whole next time
        read_ += line.size() + 1;
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace mirlo_demo
