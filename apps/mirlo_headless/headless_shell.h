#pragma once

#include <chrono>
#include <istream>
#include <memory>
#include <optional>
#include <string>

#include "apps/mirlo_headless/driver_options.h"
#include "apps/mirlo_headless/effect_writer.h"
#include "apps/mirlo_headless/framework_host.h"
#include "apps/mirlo_headless/scene_file.h"
#include "apps/mirlo_headless/script_line.h"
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

// The mirlo shell as a device runs it, without a window: the framework
// started on the game server of the deployment, then the top screen, "se",
// the main screen, with the headless web view, the recording audio, the
// in-memory backend (or the REST one of the game server) and the local
// stores under one data directory, on the
// system clock at a steady frame rate. A script of page events drives it;
// every effect (page loads, history moves, margins, scene changes, audio,
// sprites, label texts) and every log line is written to the EffectWriter,
// in the order it happened.
class HeadlessShell {
public:
    HeadlessShell(const DriverOptions& options, const HeadlessScene& scene, EffectWriter& out);
    ~HeadlessShell();
    HeadlessShell(const HeadlessShell&) = delete;
    HeadlessShell& operator=(const HeadlessShell&) = delete;

    // Runs every line of the script; 0 when all went as asked, 1 when a wait
    // timed out, 2 when a line was no event (reported on standard error).
    int Run(std::istream& script);

private:
    void run(const ScriptLine& line);
    void refuseBackendLine(const char* verb);
    void frame();
    bool waitFor(double seconds, const std::string& text);
    void onSceneBuilt(platform::Engine& engine, const std::string& scene);

    EffectWriter* out_;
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
    platform::MobileBackendClient* backend_ = nullptr;
    bool inMemoryBackend_ = true;
    platform::FadeHelper* fade_ = nullptr;
    std::chrono::steady_clock::duration frameInterval_{};
    std::chrono::steady_clock::time_point nextFrame_;
    int logSink_ = 0;
    int status_ = 0;
};

}  // namespace mirlo_headless
