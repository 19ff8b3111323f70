#pragma once

#include <functional>

#include <chrono>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/mirlo_headless/driver_options.h"
#include "apps/mirlo_headless/bundle_driver.h"
#include "apps/mirlo_headless/framework_host.h"
#include "apps/script/effect_writer.h"
#include "apps/script/scene_file.h"
#include "apps/script/script_reader.h"
#include "platform/audio/audio_recorder.h"
#include "platform/backend/in_memory_backend_client.h"
#include "platform/backend/in_memory_backend_service.h"
#include "platform/backend/mobile_backend_client.h"
#include "platform/http/http_client.h"
#include "platform/clock/system_clock.h"
#include "platform/credentials/sealed_credential_store.h"
#include "platform/device/device.h"
#include "platform/engine/engine.h"
#include "platform/fade/fade_helper.h"
#include "platform/preferences/file_preference_store.h"
#include "platform/secure/secure_key_store.h"
#include "platform/storage/platform_paths.h"
#include "shell/purchase_velder/velder_purchase_service.h"

namespace mirlo_headless {

using mirlo_script::EffectWriter;
using mirlo_script::ShellScene;
using mirlo_script::NumberedLine;
using mirlo_script::ScriptLine;

// Why a line cannot run with these options, found before it runs ("user"
// and "fail" script the in-memory backend only).
std::optional<std::string> LineRefusedBy(const DriverOptions& options, const ScriptLine& line);

// The mirlo shell as a device runs it, without a window: the framework
// started on the game server of the deployment, then the top screen, "se",
// the main screen, with the headless web view, the recording audio, the
// in-memory backend (or the REST one of the game server) and the local
// stores under one data directory, on the
// system clock at a steady frame rate. A script of page events drives it;
// every effect (page loads, history moves, margins, scene changes, audio,
// sprites, label texts, the screens' "ready", the store's events, the
// authentication's final failures) and every log line is written to the
// EffectWriter, in the order it happened.
class HeadlessShell {
public:
    HeadlessShell(const DriverOptions& options, const ShellScene& scene, EffectWriter& out);
    ~HeadlessShell();
    HeadlessShell(const HeadlessShell&) = delete;
    HeadlessShell& operator=(const HeadlessShell&) = delete;

    // Runs the lines of a script read whole (and checked) beforehand, or
    // read line by line as they arrive; then delivers the page messages
    // still waiting. 0 when all went as asked, 1 when a wait timed out, 2
    // when a line was no event or could not run (reported on standard error
    // with its line number).
    int Run(const std::vector<NumberedLine>& script);
    int Run(mirlo_script::ScriptReader& script);
    // Looked at before every frame: once it answers true, Run ends at once
    // (answering 1) without running the rest of the script.
    void StopWhen(std::function<bool()> requested) { stopRequested_ = std::move(requested); }

private:
    // An error text when the line cannot run.
    std::optional<std::string> run(const ScriptLine& line);
    std::optional<std::string> press(int button);
    void runStore(ScriptLine::StoreAction action);
    std::optional<std::string> runInfo(const ScriptLine& line);
    void writeState();
    void finish();
    int refuse(int lineNumber, const std::string& reason);
    void frame();
    bool waitFor(double seconds, const std::string& text);
    void onSceneBuilt(platform::Engine& engine, const std::string& scene);

    // Thrown by frame() when a stop was asked for; caught by Run.
    struct Stopped {};

    EffectWriter* out_;
    std::function<bool()> stopRequested_;
    DriverOptions options_;
    platform::PlatformPaths paths_;
    platform::SystemClock clock_;
    platform::SecureKeyStore keys_;
    platform::Device device_;
    platform::FilePreferenceStore preferences_;
    platform::SealedCredentialStore credentials_;
    platform::InMemoryBackendService backendService_;
    mirlo::VelderPurchaseService purchases_;
    platform::AudioRecorder audio_;
    // The REST backend's own HTTP facility, when it is the backend: declared
    // before the engine, so it outlives the backend component.
    std::unique_ptr<platform::HttpClient> backendHttp_;
    platform::Engine engine_{clock_};
    std::unique_ptr<FrameworkHost> framework_;
    std::unique_ptr<BundleDriver> bundles_;
    platform::MobileBackendClient* backend_ = nullptr;
    platform::FadeHelper* fade_ = nullptr;
    std::chrono::steady_clock::duration frameInterval_{};
    std::chrono::steady_clock::time_point nextFrame_;
    int logSink_ = 0;
    int status_ = 0;
    // The scene whose "ready" line is still to come: once its web view holds a page.
    std::optional<std::string> readyPending_;
};

}  // namespace mirlo_headless
