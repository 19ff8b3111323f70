#pragma once

#include <filesystem>
#include <vector>

#include "platform/store/store_transaction.h"

namespace platform::store::detail {

// The store's transactions in one JSON file, replaced atomically on every
// change, so a crash leaves either the old or the new list. A file that
// cannot be read is moved aside (never overwritten: it may hold paid
// purchases) and the journal starts empty. Finished transactions are kept as
// history, the most recent `kFinishedKept` of them.
class TransactionJournal {
public:
    static constexpr std::size_t kFinishedKept = 200;

    explicit TransactionJournal(std::filesystem::path file);

    const std::vector<StoreTransaction>& All() const { return transactions_; }
    StoreTransaction* Find(const std::string& transactionId);

    // Inserts or replaces by transaction id, then writes the file. False when
    // the write failed; the change stays in memory and goes out with the next.
    bool Put(StoreTransaction transaction);

private:
    void load();
    bool save();
    void trimHistory();

    std::filesystem::path file_;
    std::vector<StoreTransaction> transactions_;
};

}  // namespace platform::store::detail
