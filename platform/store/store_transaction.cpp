/*
 * Names a transaction's state as a view of a string literal, so the view never dangles.
 */
#include "platform/store/store_transaction.h"

namespace platform::store {

std::string_view ToString(StoreTransaction::State state) {
    switch (state) {
    case StoreTransaction::State::Deferred: return "deferred";
    case StoreTransaction::State::Pending: return "pending";
    case StoreTransaction::State::Finished: return "finished";
    }
    // A value outside the enumeration reads as pending.
    return "pending";
}

}  // namespace platform::store
