/*
 * Asks the file store to work on domain and file names that would lead out of its base directory,
 * and checks that they are refused and nothing outside is touched. The fixture plants files beside
 * the base directory; both refusal tests run one table of names through a table of operations,
 * then look at those files again. Synchronous calls show a refusal by a false or empty result,
 * asynchronous ones by a failure callback naming the refused part. The last test covers the other
 * side: odd-looking names that stay inside must work.
 */
#include <functional>

#include <gtest/gtest.h>

#include "tests/framework/persistence/files/store_fixture.h"

namespace persistence_files_tests {
namespace {

// Names that point outside the base directory, where files of others live.
class EscapingNames : public StoreTest {
protected:
    EscapingNames() {
        WriteRaw(scratch / "victim", "keep");
        WriteRaw(scratch / "victimdir" / "f", "keep");
    }

    void ExpectVictimsUntouched() {
        EXPECT_EQ(ReadRaw(scratch / "victim"), AsBytes("keep"));
        EXPECT_EQ(ReadRaw(scratch / "victimdir" / "f"), AsBytes("keep"));
        // Comparing the whole listing also catches a new file written next to the victims, which
        // the two content checks would miss.
        EXPECT_EQ(EntriesIn(scratch.Path()), (std::set<std::string>{"store", "victim", "victimdir"}));
    }

    struct Name {
        std::string domain;
        std::string file;
        // Equal to either `domain` or `file`; the tests compare it with `domain` to decide whether
        // the domain-only operations apply.
        std::string refused;  // the part that is reported
    };

    // From base `store`, "d" with "sub/../../../victim" climbs out of sub, d and store and ends at
    // scratch/victim. The absolute entries matter because joining a path with an absolute one
    // drops the left side. "a/.." does not leave the base but resolves to the base itself, and is
    // refused too.
    std::vector<Name> BadNames() const {
        const std::string victim = (scratch / "victim").string();
        const std::string victimDir = (scratch / "victimdir").string();
        return {
            {"", "../victim", "../victim"},
            {"d", "../../victim", "../../victim"},
            {"d", "sub/../../../victim", "sub/../../../victim"},
            {"d", victim, victim},
            {"d", "/", "/"},
            {"../victimdir", "f", "../victimdir"},
            {"..", "victim", ".."},
            {"a/../../victimdir", "f", "a/../../victimdir"},
            {"a/..", "f", "a/.."},
            {victimDir, "f", victimDir},
            {"/", "f", "/"},
        };
    }
};

TEST_F(EscapingNames, SynchronousOperationsRefuseThem) {
    using Check = std::function<bool(const Name&)>;  // true when refused
    const std::vector<std::pair<const char*, Check>> operations{
        {"IsExist", [&](const Name& n) { return !store.IsExist(n.domain, n.file); }},
        {"Append text", [&](const Name& n) { return !store.Append(n.domain, n.file, "evil"); }},
        {"Append bytes", [&](const Name& n) { return !store.Append(n.domain, n.file, AsBytes("evil")); }},
        {"Update text", [&](const Name& n) { return !store.Update(n.domain, n.file, "evil"); }},
        {"Update bytes", [&](const Name& n) { return !store.Update(n.domain, n.file, AsBytes("evil")); }},
        {"Load", [&](const Name& n) { return store.Load(n.domain, n.file).empty(); }},
        {"LoadAsBytes", [&](const Name& n) { return store.LoadAsBytes(n.domain, n.file).empty(); }},
        {"Delete", [&](const Name& n) { return !store.Delete(n.domain, n.file); }},
    };
    for (const Name& name : BadNames()) {
        for (const auto& [operation, refused] : operations) {
            SCOPED_TRACE(std::string(operation) + " " + name.domain + " | " + name.file);
            EXPECT_TRUE(refused(name));
        }
        // These operations take no file name, so they can refuse only entries whose domain is the
        // bad part; "d" with "/" is skipped because "d" alone is valid.
        if (name.refused == name.domain) {
            SCOPED_TRACE(name.domain);
            EXPECT_FALSE(store.DeleteByDomain(name.domain));
            EXPECT_TRUE(store.FileNamesInDomain(name.domain).empty());
        }
    }
    ExpectVictimsUntouched();
}

TEST_F(EscapingNames, AsynchronousOperationsFailAtOnceWithTheRefusedName) {
    using Start = std::function<void(const Name&, Outcome&)>;
    const std::vector<std::pair<const char*, Start>> operations{
        {"Append",
         [&](const Name& n, Outcome& o) { store.Append(n.domain, n.file, AsBytes("evil"), o.Succeeded(), o.Failed()); }},
        {"Update",
         [&](const Name& n, Outcome& o) { store.Update(n.domain, n.file, AsBytes("evil"), o.Succeeded(), o.Failed()); }},
        {"Load", [&](const Name& n, Outcome& o) { store.Load(n.domain, n.file, o.Loaded(), o.Failed()); }},
        {"Delete", [&](const Name& n, Outcome& o) { store.Delete(n.domain, n.file, o.Succeeded(), o.Failed()); }},
    };
    // The callbacks keep a plain pointer to their Outcome, so each one needs a fixed address while
    // the vector grows and must live until after Settle().
    std::vector<std::unique_ptr<Outcome>> outcomes;
    auto check = [&](const std::string& what, const std::string& refused, const std::function<void(Outcome&)>& start) {
        SCOPED_TRACE(what);
        auto& outcome = *outcomes.emplace_back(std::make_unique<Outcome>());
        start(outcome);
        // Checked before any frame runs, so a failure that is delivered only by a later frame does
        // not pass.
        EXPECT_TRUE(outcome.FailedOnce());
        EXPECT_EQ(outcome.Reason(), "invalid path:" + refused);
    };
    for (const Name& name : BadNames()) {
        for (const auto& entry : operations) {
            // A named reference: clang 14 cannot capture a structured binding.
            const auto& start = entry.second;
            check(std::string(entry.first) + " " + name.domain + " | " + name.file, name.refused,
                  [&](Outcome& o) { start(name, o); });
        }
        if (name.refused == name.domain) {
            check("DeleteByDomain " + name.domain, name.domain,
                  [&](Outcome& o) { store.DeleteByDomain(name.domain, o.Succeeded(), o.Failed()); });
        }
    }
    Settle();
    // Counted again after the workers and a frame have run, to catch a second callback that
    // arrives late.
    for (const auto& outcome : outcomes) EXPECT_EQ(outcome->Calls(), 1);
    ExpectVictimsUntouched();
}

TEST_F(EscapingNames, NamesThatStayInsideAreAccepted) {
    // Only a path component that is exactly ".." climbs; "..dots", "a..b" and "..." are ordinary
    // names, and "d/./e" means d/e.
    for (const auto& [domain, file] : {std::pair{"a/b/c", "f"}, std::pair{"d", "..dots"}, std::pair{"d", "a..b"},
                                       std::pair{"d/./e", "f"}, std::pair{"...", "f"}}) {
        SCOPED_TRACE(std::string(domain) + " | " + file);
        ASSERT_TRUE(store.Update(domain, file, "ok"));
        EXPECT_EQ(store.Load(domain, file), "ok");
        EXPECT_TRUE(fs::exists(base / domain / file));
        Outcome load;
        store.Load(domain, file, load.Loaded(), load.Failed());
        Settle();
        EXPECT_TRUE(load.SucceededOnce());
    }
}

}  // namespace
}  // namespace persistence_files_tests
