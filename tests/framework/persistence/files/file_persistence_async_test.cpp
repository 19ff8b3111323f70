/*
 * Checks the store's callback contract: which outcomes are reported within the call, which on a
 * worker thread, and which wait for a frame on the main thread. Reads and writes do their work on
 * the workers and pass the result to the updater, so a test waits for the workers and then runs a
 * frame, by hand or through Settle. Each Outcome records the callbacks of one operation and has to
 * outlive it.
 */
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/framework/persistence/files/store_fixture.h"

namespace persistence_files_tests {
namespace {

using AsyncStore = StoreTest;
using testing::HasSubstr;

TEST_F(AsyncStore, ReadAndWriteCallbacksRunOnTheMainThreadInALaterFrame) {
    Outcome append;
    store.Append("a/b", "f", AsBytes("ab"), append.Succeeded(), append.Failed());
    // Waiting and running the frame are separate steps here, unlike in Settle, to look at the
    // moment when the work is done but the callback has not run.
    workers.WaitIdle();
    EXPECT_EQ(append.Calls(), 0) << "the callback waits for the main thread's frame";
    updater.RunFrame();
    EXPECT_TRUE(append.SucceededOnce());
    EXPECT_EQ(append.Thread(), mainThread);

    Outcome load;
    store.Load("a/b", "f", load.Loaded(), load.Failed());
    workers.WaitIdle();
    EXPECT_EQ(load.Calls(), 0);
    updater.RunFrame();
    EXPECT_TRUE(load.SucceededOnce());
    EXPECT_EQ(load.Thread(), mainThread);
    EXPECT_EQ(load.LoadedBytes(), AsBytes("ab"));
}

TEST_F(AsyncStore, AppendAddsToTheEndAndBothLoadsGiveTheBytesUnchanged) {
    // Bytes that text handling tends to damage: a zero, 0xFF, which is not valid in UTF-8, both
    // line-end characters, and the UTF-8 byte order mark.
    const Bytes binary{0x00, 0xFF, 0x0A, 0x0D, 0xEF, 0xBB, 0xBF};
    Outcome first, second, load, loadText;
    store.Append("d", "f", binary, first.Succeeded(), first.Failed());
    // Each operation is settled before the next starts, because all four use the same file and an
    // overlapping one would fail as busy.
    Settle();
    store.Append("d", "f", Bytes{0x42}, second.Succeeded(), second.Failed());
    Settle();
    store.Load("d", "f", load.Loaded(), load.Failed());
    Settle();
    store.LoadText("d", "f", loadText.LoadedText(), loadText.Failed());
    Settle();
    EXPECT_TRUE(first.SucceededOnce());
    EXPECT_TRUE(second.SucceededOnce());
    ASSERT_TRUE(load.SucceededOnce());
    ASSERT_TRUE(loadText.SucceededOnce());
    EXPECT_EQ(loadText.Thread(), mainThread);
    Bytes expected = binary;
    expected.push_back(0x42);
    EXPECT_EQ(load.LoadedBytes(), expected);
    EXPECT_EQ(loadText.LoadedBytes(), expected);
}

TEST_F(AsyncStore, UpdateCreatesANewFileButFailsOnAnExistingOne) {
    Outcome created;
    store.Update("x/y", "f", AsBytes("first"), created.Succeeded(), created.Failed());
    Settle();
    EXPECT_TRUE(created.SucceededOnce());
    EXPECT_EQ(ReadRaw(base / "x" / "y" / "f"), AsBytes("first"));

    Outcome refused;
    store.Update("x/y", "f", AsBytes("second"), refused.Succeeded(), refused.Failed());
    Settle();
    ASSERT_TRUE(refused.FailedOnce());
    EXPECT_EQ(refused.Thread(), mainThread);
    // The system's text for EEXIST. The comparison below shows that the refused call neither wrote
    // nor truncated anything.
    EXPECT_THAT(refused.Reason(), HasSubstr("File exists"));
    EXPECT_EQ(ReadRaw(base / "x" / "y" / "f"), AsBytes("first"));
}

TEST_F(AsyncStore, MissingInputsFailAtOnceWithTheBasePath) {
    // Makes domain "d" exist, so a row can lack just the file, or lack the domain while naming a
    // file that exists elsewhere.
    WriteRaw(base / "d" / "present", "x");
    struct Case {
        const char* what;
        std::function<void(Outcome&)> start;
        std::string reason;
    };
    // These reasons end with the base path alone; the domain and file name asked for are not part
    // of them.
    const std::string fileNotFound = "file not found:" + base.string();
    const std::string domainNotFound = "domain not found:" + base.string();
    const std::vector<Case> cases{
        {"load, missing domain", [&](Outcome& o) { store.Load("nope", "present", o.Loaded(), o.Failed()); },
         fileNotFound},
        {"load, missing file", [&](Outcome& o) { store.Load("d", "nope", o.Loaded(), o.Failed()); }, fileNotFound},
        {"text load, missing domain", [&](Outcome& o) { store.LoadText("nope", "present", o.LoadedText(), o.Failed()); },
         fileNotFound},
        {"text load, missing file", [&](Outcome& o) { store.LoadText("d", "nope", o.LoadedText(), o.Failed()); },
         fileNotFound},
        {"delete, missing domain", [&](Outcome& o) { store.Delete("nope", "present", o.Succeeded(), o.Failed()); },
         domainNotFound},
        {"delete domain, missing", [&](Outcome& o) { store.DeleteByDomain("nope", o.Succeeded(), o.Failed()); },
         domainNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome outcome;
        c.start(outcome);
        // Checked before any frame or wait. The count after Settle then shows that no second
        // report follows from a worker.
        EXPECT_TRUE(outcome.FailedOnce()) << "reported before the call returns";
        EXPECT_EQ(outcome.Reason(), c.reason);
        Settle();
        EXPECT_EQ(outcome.Calls(), 1);
    }
}

TEST_F(AsyncStore, DeletesRunAndCallBackOnAWorkerThread) {
    WriteRaw(base / "d" / "f", "x");
    WriteRaw(base / "tree" / "sub" / "g", "y");

    Outcome file, missingFile, tree;
    store.Delete("d", "f", file.Succeeded(), file.Failed());
    // A missing file inside an existing domain counts as deleted, whereas a missing domain is a
    // failure.
    store.Delete("d", "never-there", missingFile.Succeeded(), missingFile.Failed());
    store.DeleteByDomain("tree", tree.Succeeded(), tree.Failed());
    // No frame has run at this point, so callbacks seen below cannot have come through the
    // updater.
    workers.WaitIdle();

    for (const Outcome* outcome : {&file, &missingFile, &tree}) {
        EXPECT_TRUE(outcome->SucceededOnce());
        EXPECT_NE(outcome->Thread(), mainThread);
    }
    EXPECT_FALSE(fs::exists(base / "d" / "f"));
    EXPECT_TRUE(fs::is_directory(base / "d"));
    EXPECT_FALSE(fs::exists(base / "tree"));
    updater.RunFrame();
    // One call for each delete: the frame brought no repeat.
    EXPECT_EQ(file.Calls() + missingFile.Calls() + tree.Calls(), 3);
}

TEST_F(AsyncStore, FileSystemErrorsArriveThroughOnFailed) {
    fs::create_directories(base / "d" / "a-directory");
    Outcome write, remove;
    // The subdirectory is part of the file name here, not of the domain. Append creates missing
    // domain directories but not directories named in the file part, so opening the file fails.
    store.Append("d", "missing-sub/f", AsBytes("x"), write.Succeeded(), write.Failed());
    store.Delete("d", "a-directory", remove.Succeeded(), remove.Failed());
    Settle();
    ASSERT_TRUE(write.FailedOnce());
    EXPECT_THAT(write.Reason(), HasSubstr("No such file or directory"));
    EXPECT_EQ(write.Thread(), mainThread);
    ASSERT_TRUE(remove.FailedOnce());
    EXPECT_THAT(remove.Reason(), HasSubstr("Is a directory"));
    EXPECT_TRUE(fs::is_directory(base / "d" / "a-directory"));
}

TEST_F(AsyncStore, ADomainThatCannotBeCreatedFailsAtOnceWithAReason) {
    // A plain file where a directory is needed stops both domains: "blocked" itself, and
    // "blocked/deeper" beneath it.
    WriteRaw(base / "blocked", "x");
    for (const char* domain : {"blocked", "blocked/deeper"}) {
        SCOPED_TRACE(domain);
        Outcome append, update;
        store.Append(domain, "f", Bytes{1}, append.Succeeded(), append.Failed());
        store.Update(domain, "f", Bytes{1}, update.Succeeded(), update.Failed());
        // Unlike the reasons for missing inputs, this one names the full path of the domain.
        const std::string reason = "domain directory could not be created:" + (base / domain).string();
        EXPECT_TRUE(append.FailedOnce());
        EXPECT_EQ(append.Reason(), reason);
        EXPECT_TRUE(update.FailedOnce());
        EXPECT_EQ(update.Reason(), reason);
        Settle();
        EXPECT_EQ(append.Calls() + update.Calls(), 2);
    }
}

TEST_F(AsyncStore, ASecondOpenOfABusyFileFailsAndThePathIsFreeAfterwards) {
    WriteRaw(base / "d" / "f", "x");
    Outcome first, secondWrite, secondRead, otherFile;
    {
        // Occupies the workers until the closing brace, so the first append is still unfinished
        // when the others start. Without it the result would depend on timing.
        WorkerGate gate(workers, kWorkerThreads);
        store.Append("d", "f", AsBytes("1"), first.Succeeded(), first.Failed());
        store.Append("d", "f", AsBytes("2"), secondWrite.Succeeded(), secondWrite.Failed());
        store.Load("d/.", "f", secondRead.Loaded(), secondRead.Failed());  // the same file, spelled differently
        store.Append("d", "g", AsBytes("3"), otherFile.Succeeded(), otherFile.Failed());
        EXPECT_EQ(first.Calls() + secondWrite.Calls() + secondRead.Calls(), 0) << "busy is reported later";
    }
    Settle();
    EXPECT_TRUE(first.SucceededOnce());
    EXPECT_TRUE(otherFile.SucceededOnce());
    ASSERT_TRUE(secondWrite.FailedOnce());
    EXPECT_THAT(secondWrite.Reason(), HasSubstr("file is in use"));
    EXPECT_EQ(secondWrite.Thread(), mainThread);
    ASSERT_TRUE(secondRead.FailedOnce());
    EXPECT_THAT(secondRead.Reason(), HasSubstr("file is in use"));
    // The original "x" plus the first append; the refused "2" left no trace.
    EXPECT_EQ(ReadRaw(base / "d" / "f"), AsBytes("x1"));

    // Done operations give the path back, also to one started from a callback.
    Outcome chained;
    Outcome again;
    // The success callback starts another append to the same file, which works only if the path
    // has been given back before the callback runs.
    store.Append("d", "f", AsBytes("4"),
                 [&] { store.Append("d", "f", AsBytes("5"), chained.Succeeded(), chained.Failed()); },
                 again.Failed());
    // The first Settle finishes "4" and runs its callback, which starts "5"; the second finishes
    // "5". The file grows from "x1" to "x14" to "x145".
    Settle();
    Settle();
    EXPECT_EQ(again.Calls(), 0);
    EXPECT_TRUE(chained.SucceededOnce());
    EXPECT_EQ(ReadRaw(base / "d" / "f"), AsBytes("x145"));
}

TEST_F(AsyncStore, AFileLockedByAnotherOpenFileIsBusyToo) {
    WriteRaw(base / "d" / "f", "x");
    // A flock lock belongs to the open file description, so a separate open conflicts with it even
    // within one process.
    const int holder = ::open((base / "d" / "f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    Outcome load;
    store.Load("d", "f", load.Loaded(), load.Failed());
    // The load has to finish while the lock is still held. The descriptor is closed before the
    // assertions, because a failed ASSERT returns from the test and would leak it.
    Settle();
    ::close(holder);
    ASSERT_TRUE(load.FailedOnce());
    EXPECT_THAT(load.Reason(), HasSubstr("file is in use"));
}

TEST_F(AsyncStore, EmptyCallbacksAreAllowed) {
    store.Append("d", "f", AsBytes("x"), {}, {});
    // This load and the delete below fail within the call, so they reach an empty failure
    // callback; the append above covers an empty success callback.
    store.Load("missing", "f", {}, {});
    store.Delete("missing", "f", {}, {});
    Settle();
    EXPECT_EQ(ReadRaw(base / "d" / "f"), AsBytes("x"));
}

}  // namespace
}  // namespace persistence_files_tests
