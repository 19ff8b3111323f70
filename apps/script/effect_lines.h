#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/audio_call.h"
#include "platform/log/log.h"
#include "platform/store/store_reasons.h"
#include "platform/webview/web_view_call.h"

namespace mirlo_script {

// The effect lines a shell writes (docs/headless-driver.md, "Effect lines"), one function per
// form, so every shell writes them alike. `-` stands for "none" wherever a
// name may be absent.

std::string SceneLine(std::string_view scene);                       // scene NAME
std::string ReadyLine(std::string_view scene, std::string_view url); // ready NAME URL
std::string WebViewLine(const platform::WebViewCall& call);         // configure, load, navigate, show, hide, margins, back, forward
std::string AudioLine(const platform::AudioCall& call);             // audio play|stop|volume OBJECT CLIP [VOLUME]
std::string SpriteLine(std::string_view object, const std::optional<std::string>& sprite);
std::string LabelLine(std::string_view object, std::string_view text);
std::string LogLine(platform::LogLevel level, std::string_view text);
std::string TimeoutLine(std::string_view text);
// The authentication router's final failure: "boot-failed CODE REASON" or "refresh-failed CODE REASON".
std::string BootFailedLine(int code, std::string_view reason);
std::string RefreshFailedLine(int code, std::string_view reason);
// An account flow that ended on its failure: "account failed COMMAND STEP
// REASON" (the page command, the step that failed, the reason on one line;
// `-` when the backend gave none).
std::string AccountFailedLine(std::string_view command, std::string_view step, std::string_view reason);
// "state KEY VALUE", VALUE `-` when absent.
std::string StateLine(std::string_view key, const std::optional<std::string>& value);

// The local store's events.
std::string StoreInitializedLine(const std::vector<std::string>& availableProducts);  // store initialized ID...
std::string StoreInitializeFailedLine(platform::store::InitializationFailureReason reason);
std::string StorePurchaseLine(std::string_view product);                                    // store purchase ID
std::string StoreCompletedLine(std::string_view product, std::string_view transaction);    // store completed ID TRANSACTION
std::string StoreAnsweredLine(std::string_view transaction, platform::store::PurchaseProcessingResult result);
std::string StoreFailedLine(const std::optional<std::string>& product, platform::store::PurchaseFailureReason reason);
std::string StoreConfirmedLine(std::string_view product, std::string_view transaction);    // store confirmed ID TRANSACTION
std::string StoreSettledLine(std::size_t count);                                            // store settled N

// "maintenance action": the framework found the game server in maintenance and ran its action.
std::string MaintenanceLine();

// The information view's events.
std::string InfoShownLine(std::string_view url);                               // info shown URL
std::string InfoFailedLine(int code, std::string_view reason);                 // info failed CODE REASON
std::string InfoOutsideLine(std::string_view url);                             // info outside URL
// info object N KIND X Y WIDTH HEIGHT TEXT: one built object, in reading order.
std::string InfoObjectLine(std::size_t index, std::string_view kind, float x, float y, float width, float height,
                           std::string_view text);
std::string InfoDoneLine(std::size_t objects);                                 // info done N

// The shortest text that reads back as the same float.
std::string ShortestFloat(float value);

}  // namespace mirlo_script
