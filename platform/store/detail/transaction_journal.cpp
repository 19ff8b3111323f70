/*
 * Keeps the transactions in memory and mirrors them to one JSON file. The constructor loads that
 * file; each Put then replaces or appends an entry by transaction id, trims old finished ones and
 * rewrites the file in full. Loading is all or nothing: a single bad entry sets the whole file
 * aside and the journal starts empty.
 */
#include "platform/store/detail/transaction_journal.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <span>

#include "platform/device/guid.h"
#include "platform/log/log.h"
#include "platform/storage/atomic_file.h"

namespace platform::store::detail {

namespace {

using Json = nlohmann::ordered_json;

// Compares against ToString so that reading and writing share the same words. A new state must be
// added to this list, or files that contain it count as unreadable.
std::optional<StoreTransaction::State> StateFromText(const std::string& text) {
    for (auto state :
         {StoreTransaction::State::Deferred, StoreTransaction::State::Pending, StoreTransaction::State::Finished}) {
        if (ToString(state) == text) return state;
    }
    return std::nullopt;
}

Json ToJson(const StoreTransaction& t) {
    return Json{{"transactionId", t.transactionId},
                {"productId", t.productId},
                {"storeSpecificId", t.storeSpecificId},
                {"payload", t.payload},
                {"receipt", t.receipt},
                {"state", std::string(ToString(t.state))},
                {"confirmations", t.confirmations}};
}

// Strict about the texts and the state, lenient about confirmations: a missing or non-integer
// count leaves the default.
std::optional<StoreTransaction> FromJson(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    StoreTransaction t;
    const std::pair<const char*, std::string*> texts[] = {{"transactionId", &t.transactionId},
                                                          {"productId", &t.productId},
                                                          {"storeSpecificId", &t.storeSpecificId},
                                                          {"payload", &t.payload},
                                                          {"receipt", &t.receipt}};
    for (const auto& [name, target] : texts) {
        const auto it = j.find(name);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        *target = it->get<std::string>();
    }
    const auto state = j.find("state");
    if (state == j.end() || !state->is_string()) return std::nullopt;
    const auto parsed = StateFromText(state->get<std::string>());
    // An entry without an id is refused because Find and Put identify transactions by it.
    if (!parsed || t.transactionId.empty()) return std::nullopt;
    t.state = *parsed;
    const auto confirmations = j.find("confirmations");
    if (confirmations != j.end() && confirmations->is_number_integer()) t.confirmations = confirmations->get<int>();
    return t;
}

}  // namespace

TransactionJournal::TransactionJournal(std::filesystem::path file) : file_(std::move(file)) { load(); }

// The pointer leads into the vector, so it must not be used after the next Put, which may
// reallocate the list or erase from it.
StoreTransaction* TransactionJournal::Find(const std::string& transactionId) {
    auto it = std::find_if(transactions_.begin(), transactions_.end(),
                           [&](const StoreTransaction& t) { return t.transactionId == transactionId; });
    return it == transactions_.end() ? nullptr : &*it;
}

// A replaced entry keeps its place in the list. If saving fails the result is false, but the
// change stays in memory and the next Put tries to write it again.
bool TransactionJournal::Put(StoreTransaction transaction) {
    if (StoreTransaction* existing = Find(transaction.transactionId))
        *existing = std::move(transaction);
    else
        transactions_.push_back(std::move(transaction));
    trimHistory();
    return save();
}

void TransactionJournal::load() {
    std::error_code error;
    // A missing file is the normal first run and leaves the journal empty.
    if (!std::filesystem::exists(file_, error)) return;
    const auto bytes = ReadWholeFile(file_);
    std::vector<StoreTransaction> loaded;
    bool readable = bytes.has_value();
    if (readable) {
        // The last argument turns exceptions off: malformed text gives a discarded value, which is
        // not an object and so fails the check below.
        const Json root = Json::parse(bytes->begin(), bytes->end(), nullptr, false);
        const auto list = root.is_object() ? root.find("transactions") : root.end();
        readable = root.is_object() && list != root.end() && list->is_array();
        for (std::size_t i = 0; readable && i < list->size(); ++i) {
            auto transaction = FromJson((*list)[i]);
            if (!transaction)
                readable = false;
            else
                loaded.push_back(std::move(*transaction));
        }
    }
    if (!readable) {
        // The file is renamed because the next Put would overwrite it; the fresh GUID keeps it
        // from replacing one set aside earlier.
        const auto aside = file_.string() + ".unreadable-" + NewGuid();
        std::filesystem::rename(file_, aside, error);
        Log::Error("store: transaction file unreadable, kept as " + aside);
        return;
    }
    // Assigned only after every entry has parsed, so a partly read file does not leave some of its
    // transactions behind.
    transactions_ = std::move(loaded);
}

bool TransactionJournal::save() {
    Json list = Json::array();
    for (const auto& t : transactions_) list.push_back(ToJson(t));
    // Never throws: every text in here was checked as UTF-8 when it arose.
    const std::string text =
        Json{{"transactions", std::move(list)}}.dump(-1, ' ', false, Json::error_handler_t::replace);
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    if (WriteFileAtomically(file_, std::span<const std::uint8_t>(data, text.size()))) return true;
    Log::Error("store: cannot write the transaction file " + file_.string());
    return false;
}

void TransactionJournal::trimHistory() {
    const auto finished = static_cast<std::size_t>(
        std::count_if(transactions_.begin(), transactions_.end(),
                      [](const StoreTransaction& t) { return t.state == StoreTransaction::State::Finished; }));
    // With kFinishedKept + 3 finished entries the excess is 3, and the first three finished ones
    // in the list go. Pending and Deferred entries neither count nor get removed.
    std::size_t excess = finished > kFinishedKept ? finished - kFinishedKept : 0;
    // Oldest first: the list is in the order transactions arose.
    std::erase_if(transactions_, [&](const StoreTransaction& t) {
        if (excess == 0 || t.state != StoreTransaction::State::Finished) return false;
        --excess;
        return true;
    });
}

}  // namespace platform::store::detail
