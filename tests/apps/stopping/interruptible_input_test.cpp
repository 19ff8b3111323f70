// Standard input that a stop can end: lines pass through as they are
// written, the writer's end is the stream's end, and an interrupt ends a
// read that waits for a line that never comes.
#include "apps/stopping/interruptible_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <istream>
#include <string>
#include <vector>

namespace {

using mirlo_apps::InterruptibleInput;

class Pipe {
public:
    Pipe() { EXPECT_EQ(::pipe(ends_), 0); }
    ~Pipe() {
        CloseWriter();
        ::close(ends_[0]);
    }
    int Reader() const { return ends_[0]; }
    void Write(const std::string& text) const { EXPECT_EQ(::write(ends_[1], text.data(), text.size()), static_cast<ssize_t>(text.size())); }
    void CloseWriter() {
        if (ends_[1] >= 0) ::close(ends_[1]);
        ends_[1] = -1;
    }

private:
    int ends_[2] = {-1, -1};
};

std::vector<std::string> Lines(std::istream& in) {
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(InterruptibleInput, PassesLinesThroughUntilTheWriterCloses) {
    Pipe pipe;
    InterruptibleInput input(pipe.Reader());
    std::istream in(&input);
    // More than one buffer's worth, and a last line with no newline.
    std::string many;
    for (int i = 0; i < 1000; ++i) many += "frames " + std::to_string(i) + "\n";
    pipe.Write(many + "boot");
    pipe.CloseWriter();
    const auto lines = Lines(in);
    ASSERT_EQ(lines.size(), 1001u);
    EXPECT_EQ(lines.front(), "frames 0");
    EXPECT_EQ(lines[999], "frames 999");
    EXPECT_EQ(lines.back(), "boot");
}

TEST(InterruptibleInput, AnInterruptEndsAReadThatWaitsForALineThatNeverComes) {
    for (const bool early : {false, true}) {
        SCOPED_TRACE(early ? "interrupted before the read" : "interrupted while it waits");
        Pipe pipe;  // the writer stays open and writes nothing more
        InterruptibleInput input(pipe.Reader());
        std::istream in(&input);
        pipe.Write("frames 2\n");
        if (early) input.Interrupt();
        auto reading = std::async(std::launch::async, [&] { return Lines(in); });
        if (!early) input.Interrupt();
        ASSERT_EQ(reading.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        // A line there already may or may not be read first; nothing waits.
        const auto lines = reading.get();
        EXPECT_LE(lines.size(), 1u);
        EXPECT_TRUE(in.eof());
    }
}

}  // namespace
