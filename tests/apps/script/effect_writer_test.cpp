// The effect writer: one line per effect, frame numbers on request, and
// waits that consume lines in output order.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "apps/script/effect_writer.h"

namespace {

// What the writer wrote, read back from a memory stream.
class Captured {
public:
    Captured() : file_(open_memstream(&data_, &size_)) {}
    ~Captured() {
        std::fclose(file_);
        std::free(data_);
    }
    std::FILE* File() { return file_; }
    std::string Text() {
        std::fflush(file_);
        return std::string(data_, size_);
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};

TEST(EffectWriter, FrameNumbersPrefixEveryLineWithTheFrameItHappenedIn) {
    Captured out;
    mirlo_script::EffectWriter writer(out.File(), true);
    writer.Write("scene Top");
    writer.SetFrame(1);
    writer.Write("load http://x/\nsecond");
    writer.SetFrame(12);
    writer.Write("audio volume Title bgm_title 0.99");
    EXPECT_EQ(out.Text(), "0 scene Top\n1 load http://x/ second\n12 audio volume Title bgm_title 0.99\n");
    EXPECT_TRUE(writer.ConsumeUntil("12 audio"));
}

TEST(EffectWriter, WithoutFrameNumbersLinesAreAsWritten) {
    Captured out;
    mirlo_script::EffectWriter writer(out.File());
    writer.SetFrame(5);
    writer.Write("show");
    EXPECT_EQ(out.Text(), "show\n");
}

TEST(EffectWriter, AWaitConsumesEveryLineUpToItsMatch) {
    Captured out;
    mirlo_script::EffectWriter writer(out.File());
    for (const char* line : {"load a", "load b", "scene Main", "load c"}) writer.Write(line);
    EXPECT_TRUE(writer.ConsumeUntil("scene Main"));
    // "load a" and "load b" came before the match: consumed with it.
    EXPECT_TRUE(writer.ConsumeUntil("load"));
    EXPECT_FALSE(writer.ConsumeUntil("load")) << "load c was the last one";
    writer.Write("load d");
    EXPECT_TRUE(writer.ConsumeUntil("load d"));
}

}  // namespace
