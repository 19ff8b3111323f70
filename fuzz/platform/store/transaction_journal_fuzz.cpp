// The store's transaction journal as found on disk: any bytes. A file that
// does not read is moved aside, never lost, and the journal starts empty.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "fuzz/support/fuzz_check.h"
#include "fuzz/support/fuzz_support.h"
#include "platform/store/detail/transaction_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::SilenceLog();
    const auto directory = fuzz_support::ScratchDirectory() / "journal";
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    const auto file = directory / "transactions.json";
    fuzz_support::WriteFile(file, data, size);
    platform::store::detail::TransactionJournal journal(file);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) ++files;
    FUZZ_CHECK(files >= 1);  // the file itself, or where it was moved
    for (const auto& transaction : journal.All()) {
        FUZZ_CHECK(!transaction.transactionId.empty());
        FUZZ_CHECK(journal.Find(transaction.transactionId) != nullptr);
    }
    return 0;
}
