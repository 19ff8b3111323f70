// The framework object's file-store operations: both forms reach the same
// files, the asynchronous ones answer in a later frame on the main thread,
// and without an instance they answer "nothing" or fail once.
#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "tests/framework/core/velder/velder_fixture.h"

namespace velder_testing {
namespace {

using Persist = VelderFixture;
using Bytes = Velder::Bytes;

// What one asynchronous operation reported: a success (with the loaded
// content, if any) or a failure reason, and the thread it ran on. Deletes
// answer on a worker thread: the count is raised last, so the other fields
// may be read once it is seen.
struct Outcome {
    // Atomic because a worker may raise it while the test polls it. The default ordering also
    // makes the fields written before the increment visible to the thread that sees the new count;
    // a plain int would be a data race.
    std::atomic<int> calls{0};
    std::optional<std::string> failure;
    std::string loaded;
    std::thread::id thread;

    // The callbacks made here and below hold this object's address, so an Outcome must stay alive
    // until its operation has answered.
    std::function<void()> Succeeded() {
        // A success without content leaves loaded empty. It is told from a failure by failure
        // staying unset.
        return [this] { record({}); };
    }
    std::function<void(Bytes)> LoadedBytes() {
        return [this](Bytes bytes) { record(std::string(bytes.begin(), bytes.end())); };
    }
    std::function<void(const std::string&)> LoadedText() {
        return [this](const std::string& text) { record(text); };
    }
    std::function<void(const std::string&)> Failed() {
        return [this](const std::string& reason) {
            failure = reason;
            thread = std::this_thread::get_id();
            ++calls;
        };
    }

private:
    void record(std::string content) {
        loaded = std::move(content);
        thread = std::this_thread::get_id();
        ++calls;
    }
};

TEST_F(Persist, TheSynchronousFormsWorkOnTheFilesOfTheDataDirectory) {
    Start();
    EXPECT_FALSE(Velder::Persist_IsExist("app", "notes"));
    // Update creates the file, which did not exist a line earlier, and Append then adds to the
    // end: "first" and " and more" give "first and more".
    ASSERT_TRUE(Velder::Persist_Update("app", "notes", "first"));
    ASSERT_TRUE(Velder::Persist_Append("app", "notes", " and more"));
    EXPECT_TRUE(Velder::Persist_IsExist("app", "notes"));
    EXPECT_EQ(Velder::Persist_Load("app", "notes"), "first and more");
    EXPECT_TRUE(std::filesystem::exists(DataDir() / "app" / "notes"));

    ASSERT_TRUE(Velder::Persist_Update("app", "other", "x"));
    std::vector<std::string> names = Velder::Persist_FileNamesInDomain("app");
    // The test does not rely on the order of the listing. The names come back as full paths and
    // not as bare file names.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{(DataDir() / "app" / "notes").string(),
                                               (DataDir() / "app" / "other").string()}));

    EXPECT_TRUE(Velder::Persist_Delete("app", "notes"));
    // The file is already gone, so a second delete reports false.
    EXPECT_FALSE(Velder::Persist_Delete("app", "notes"));
    // A missing file loads as an empty string, just as an empty file would; Persist_IsExist is
    // what tells them apart.
    EXPECT_EQ(Velder::Persist_Load("app", "notes"), "");
    EXPECT_TRUE(Velder::Persist_DeleteByDomain("app"));
    EXPECT_FALSE(Velder::Persist_IsExist("app", "other"));
}

TEST_F(Persist, AsynchronousReadsAndWritesAnswerInALaterFrameOnTheMainThreadAndDeletesOnAWorker) {
    Start();
    const std::thread::id mainThread = std::this_thread::get_id();
    // Five characters of three UTF-8 bytes each, 15 in all, written as escapes so that the source
    // file's encoding does not matter. With the appended '!' both loads must return the same 16
    // bytes.
    const std::string japanese = "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF";  // こんにちは
    Outcome update, append, bytes, text;
    Velder::Persist_Update("app", "greeting", japanese, update.Succeeded(), update.Failed());
    // Each step waits for the one before, since the append and the loads depend on what was
    // already written.
    ASSERT_TRUE(RunUntil([&] { return update.calls > 0; }));
    Velder::Persist_Append("app", "greeting", Bytes{'!'}, append.Succeeded(), append.Failed());
    ASSERT_TRUE(RunUntil([&] { return append.calls > 0; }));
    // One after the other: a file being read is busy for a second open.
    Velder::Persist_Load("app", "greeting", bytes.LoadedBytes(), bytes.Failed());
    ASSERT_TRUE(RunUntil([&] { return bytes.calls > 0; }));
    Velder::Persist_LoadText("app", "greeting", text.LoadedText(), text.Failed());
    EXPECT_EQ(text.calls, 0) << "a load answers in a later frame, never inside the call";
    ASSERT_TRUE(RunUntil([&] { return text.calls > 0; }));

    // Taken by pointer because the atomic member makes Outcome impossible to copy.
    for (const Outcome* o : {&update, &append, &bytes, &text}) {
        EXPECT_EQ(o->calls, 1);
        // The streamed part is evaluated only when the check fails, and then failure holds a
        // value, so the dereference is valid.
        EXPECT_FALSE(o->failure) << *o->failure;
        EXPECT_EQ(o->thread, mainThread);
    }
    EXPECT_EQ(bytes.loaded, japanese + "!");
    EXPECT_EQ(text.loaded, japanese + "!");

    Outcome remove, removeDomain, missing;
    Velder::Persist_Delete("app", "greeting", remove.Succeeded(), remove.Failed());
    ASSERT_TRUE(RunUntil([&] { return remove.calls > 0; }));
    // The domain's only file was deleted just before, and deleting the domain must still count as
    // a success.
    Velder::Persist_DeleteByDomain("app", removeDomain.Succeeded(), removeDomain.Failed());
    ASSERT_TRUE(RunUntil([&] { return removeDomain.calls > 0; }));
    EXPECT_FALSE(remove.failure);
    EXPECT_FALSE(removeDomain.failure);
    EXPECT_FALSE(Velder::Persist_IsExist("app", "greeting"));

    Velder::Persist_LoadText("app", "greeting", missing.LoadedText(), missing.Failed());
    // The result is not needed here: if no answer came, the count on the next line fails.
    RunUntil([&] { return missing.calls > 0; });
    EXPECT_EQ(missing.calls, 1);
    // Stops the test before the dereference below if the load did not fail.
    ASSERT_TRUE(missing.failure);
    // The message ends with the data directory and names neither the domain nor the file.
    EXPECT_EQ(*missing.failure, "file not found:" + DataDir().string());
}

// Start is not called, so no instance exists during the whole test.
TEST_F(Persist, WithoutAnInstanceTheSynchronousFormsAnswerNothingAndTheAsynchronousOnesFailOnce) {
    EXPECT_FALSE(Velder::Persist_Update("app", "f", "x"));
    EXPECT_EQ(Velder::Persist_Load("app", "f"), "");
    EXPECT_TRUE(Velder::Persist_FileNamesInDomain("app").empty());
    Outcome load, text, write;
    Velder::Persist_Load("app", "f", load.LoadedBytes(), load.Failed());
    Velder::Persist_LoadText("app", "f", text.LoadedText(), text.Failed());
    Velder::Persist_Update("app", "f", "x", write.Succeeded(), write.Failed());
    // No frame is run before this loop: with no instance, the failure has to arrive inside each
    // call.
    for (const Outcome* o : {&load, &text, &write}) {
        EXPECT_EQ(o->calls, 1);
        // value_or turns a missing failure into a plain mismatch instead of a read of an empty
        // optional.
        EXPECT_EQ(o->failure.value_or(""), "Velder is null.");
    }
    // Covers both updates above, the synchronous and the asynchronous one: neither may touch the
    // disk.
    EXPECT_FALSE(std::filesystem::exists(DataDir() / "app" / "f"));
}

}  // namespace
}  // namespace velder_testing
