/*
 * Maps a store action to a call on the local store: five actions script an outcome on its backend
 * and write nothing, while settling acts on the store itself and writes one line.
 */
#include "apps/script/store_line.h"

#include "apps/script/effect_lines.h"
#include "platform/store/local_store.h"

namespace mirlo_script {

void RunStoreLine(platform::store::LocalStore& store, ScriptLine::StoreAction action,
                  const std::function<void(std::string line)>& write) {
    using Action = ScriptLine::StoreAction;
    using Outcome = platform::store::LocalStoreBackend::PurchaseOutcome;
    using Reason = platform::store::PurchaseFailureReason;
    switch (action) {
    case Action::Complete: store.Backend().ScriptPurchase(Outcome::Complete()); return;
    case Action::Cancel: store.Backend().ScriptPurchase(Outcome::Fail(Reason::UserCancelled)); return;
    case Action::Decline: store.Backend().ScriptPurchase(Outcome::Fail(Reason::PaymentDeclined)); return;
    case Action::Defer: store.Backend().ScriptPurchase(Outcome::CompleteLater()); return;
    case Action::Background: store.Backend().ScriptPurchase(Outcome::CompleteInBackground()); return;
    // CompleteDeferred runs to its end before `write` is called, so lines written while it runs
    // come before this one.
    case Action::Settle: write(StoreSettledLine(store.CompleteDeferred())); return;
    }
}

}  // namespace mirlo_script
