#include "apps/mirlo_headless/headless_shell.h"

#include <charconv>
#include <iostream>
#include <thread>

#include "platform/audio/recording_audio_source.h"
#include "platform/backend/rest/rest_backend_client.h"
#include "platform/log/log.h"
#include "platform/storage/atomic_file.h"
#include "platform/ui/image.h"
#include "platform/ui/text_label.h"
#include "platform/webview/headless_web_view.h"
#include "shell/constants/co.h"
#include "shell/footer/footer_button_handler.h"
#include "shell/scenes/shell_scenes.h"

namespace mirlo_headless {

namespace {

using platform::WebViewCall;

platform::Device::Identifier identifierMode(const HeadlessScene& scene) {
    return scene.deviceId == HeadlessScene::DeviceId::None ? platform::Device::Identifier::Absent
                                                           : platform::Device::Identifier::Kept;
}

platform::PlatformPaths pathsFor(const DriverOptions& options, const HeadlessScene& scene) {
    auto paths = platform::PlatformPaths::Under(*options.dataDir);
    if (scene.deviceId == HeadlessScene::DeviceId::Fixed) {
        const std::string& id = scene.fixedDeviceId;
        platform::WriteFileAtomically(paths.platformOwn / "device_id",
                                      {reinterpret_cast<const std::uint8_t*>(id.data()), id.size()});
    }
    return paths;
}

std::string describe(const WebViewCall& call) {
    switch (call.kind) {
    case WebViewCall::Kind::Configure:
        return std::string("configure background=") +
               (call.options.background == platform::WebViewOptions::Background::Opaque ? "opaque" : "transparent") +
               " user-agent=" + call.options.userAgent;
    case WebViewCall::Kind::Load: return "load " + call.url;
    case WebViewCall::Kind::PageNavigation: return "navigate " + call.url;
    case WebViewCall::Kind::Show: return "show";
    case WebViewCall::Kind::Hide: return "hide";
    case WebViewCall::Kind::Margins:
        return "margins " + std::to_string(call.margins.left) + " " + std::to_string(call.margins.top) + " " +
               std::to_string(call.margins.right) + " " + std::to_string(call.margins.bottom);
    case WebViewCall::Kind::Back: return "back " + call.url;
    case WebViewCall::Kind::Forward: return "forward " + call.url;
    }
    return "web " + platform::ToString(call.kind);
}

std::string shortest(float value) {
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

std::string describe(const platform::AudioCall& call) {
    std::string line = "audio " + platform::ToString(call.kind) + " " + call.source + " " + call.clip.value_or("-");
    if (call.kind == platform::AudioCall::Kind::SetVolume) line += " " + shortest(call.volume);
    return line;
}

}  // namespace

HeadlessShell::HeadlessShell(const DriverOptions& options, const HeadlessScene& scene, EffectWriter& out)
    : out_(&out),
      paths_(pathsFor(options, scene)),
      keys_(paths_.secureKeys),
      device_(paths_.platformOwn, identifierMode(scene)),
      preferences_(platform::FilePreferenceStore::DefaultFile(paths_)),
      credentials_(keys_, platform::SealedCredentialStore::DefaultFile(paths_), preferences_) {
    logSink_ = platform::Log::AddSink(
        [this](platform::LogLevel level, std::string_view line) {
            out_->Write("log " + std::string(platform::ToString(level)) + " " + std::string(line));
        },
        platform::Log::DefaultSink::Silence);
    if (options.fps > 0)
        frameInterval_ = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(1.0 / options.fps));
    nextFrame_ = std::chrono::steady_clock::now();

    auto settings = VelderFramework::DeploymentSettings::Load();
    if (options.serverUrl) settings.serverUrl = *options.serverUrl;
    Const::CO::UseDeployment(settings);
    device_.SetDisplayResolution({scene.displayWidth, device_.DisplayResolution().height});
    audio_.SetListener([this](const platform::AudioCall& call) { out_->Write(describe(call)); });

    framework_ = std::make_unique<FrameworkHost>(engine_, keys_, settings, paths_.persistentData, paths_.resources,
                                                 paths_.platformOwn / "store",
                                                 [this] { return device_.UniqueIdentifier().value_or(""); });

    auto& backendObject = engine_.CreateObject("MobileBackend");
    engine_.KeepAcrossScenes(backendObject);
    if (options.backend) {
        inMemoryBackend_ = false;
        auto backend = *options.backend == "server" ? platform::RestBackendSettings::OnServer(settings.serverUrl)
                                                    : platform::RestBackendSettings{*options.backend};
        backendHttp_ = std::make_unique<platform::HttpClient>();
        backend_ = &backendObject.AddComponent<platform::RestBackendClient>(*backendHttp_, std::move(backend));
    } else {
        backend_ = &backendObject.AddComponent<platform::InMemoryBackendClient>(backendService_);
    }
    fade_ = &platform::FadeHelper::Install(engine_);

    mirlo::ShellScenes::Register(
        engine_,
        mirlo::ShellScenes::Services{
            device_, preferences_, credentials_, *backend_, *fade_, purchases_,
            [] { return std::make_unique<platform::HeadlessWebView>(); },
            [this](platform::SceneObject& object, std::optional<platform::AudioClip> clip,
                   float volume) -> platform::AudioSource& {
                return object.AddComponent<platform::RecordingAudioSource>(std::move(clip), audio_, volume);
            },
            [this](platform::Engine& engine, const std::string& name) { onSceneBuilt(engine, name); }},
        scene.values);
    engine_.LoadScene(mirlo::ShellScenes::TOP_SCENE);
}

HeadlessShell::~HeadlessShell() {
    framework_.reset();
    platform::Log::RemoveSink(logSink_);
}

void HeadlessShell::onSceneBuilt(platform::Engine& engine, const std::string& scene) {
    out_->Write("scene " + scene);
    if (auto* webView = mirlo::ShellScenes::CurrentWebView(engine))
        if (auto* page = webView->BackendAs<platform::HeadlessWebView>())
            page->SetCallListener([this](const WebViewCall& call) { out_->Write(describe(call)); });
    for (int n = 1; n <= 5; ++n) {
        auto* object = engine.FindObject("FooterButton" + std::to_string(n));
        auto* image = object ? object->GetComponent<platform::Image>() : nullptr;
        if (!image) continue;
        image->SetChangeListener([this, name = object->Name()](const platform::Image& changed) {
            out_->Write("sprite " + name + " " + (changed.GetSprite() ? changed.GetSprite()->Name() : "-"));
        });
    }
    if (auto* object = engine.FindObject(mirlo::ShellScenes::DEBUG_TEXT_OBJECT))
        if (auto* label = object->GetComponent<platform::TextLabel>())
            label->SetChangeListener([this, name = object->Name()](const platform::TextLabel& changed) {
                out_->Write("label " + name + " " + changed.Text());
            });
}

int HeadlessShell::Run(std::istream& script) {
    std::string text;
    for (int number = 1; std::getline(script, text); ++number) {
        auto parsed = ParseScriptLine(text);
        if (auto* error = std::get_if<std::string>(&parsed)) {
            std::cerr << "mirlo_headless: script line " << number << ": " << *error << "\n";
            return 2;
        }
        run(std::get<ScriptLine>(parsed));
    }
    return status_;
}

void HeadlessShell::frame() {
    if (frameInterval_.count() > 0) {
        std::this_thread::sleep_until(nextFrame_);
        nextFrame_ = std::max(nextFrame_ + frameInterval_, std::chrono::steady_clock::now());
    }
    engine_.RunFrame();
}

bool HeadlessShell::waitFor(double seconds, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    while (!out_->ConsumeUntil(text)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        frame();
        if (frameInterval_.count() == 0) std::this_thread::yield();
    }
    return true;
}

// The REST backend's users and failures are the server's own business.
void HeadlessShell::refuseBackendLine(const char* verb) {
    std::cerr << "mirlo_headless: " << verb << " lines need the in-memory backend\n";
}

void HeadlessShell::run(const ScriptLine& line) {
    using Kind = ScriptLine::Kind;
    auto* webView = mirlo::ShellScenes::CurrentWebView(engine_);
    auto* page = webView ? webView->BackendAs<platform::HeadlessWebView>() : nullptr;
    switch (line.kind) {
    case Kind::Nothing: return;
    case Kind::Message:
    case Kind::Navigate:
        if (!page) {
            std::cerr << "mirlo_headless: no screen with a web view yet; run frames first\n";
            return;
        }
        if (line.kind == Kind::Message) {
            page->PostFromPage(line.text);
        } else {
            page->NavigateByPage(line.text.find("://") == std::string::npos ? Const::CO::SERVER_URL + line.text
                                                                             : line.text);
        }
        return;
    case Kind::Press: {
        auto* footer = engine_.FindObject(mirlo::ShellScenes::FOOTER_OBJECT);
        auto* handler = footer ? footer->GetComponent<mirlo::FooterButtonHandler>() : nullptr;
        if (!handler) {
            std::cerr << "mirlo_headless: no footer on this screen\n";
            return;
        }
        handler->Press(static_cast<int>(line.number));
        return;
    }
    case Kind::Frames:
        for (long long i = 0; i < line.number; ++i) frame();
        return;
    case Kind::Wait:
        if (!waitFor(line.seconds, line.text)) {
            out_->Write("timeout " + line.text);
            status_ = 1;
        }
        return;
    case Kind::User:
        if (!inMemoryBackend_) return refuseBackendLine("user");
        if (!backendService_.AddUser(line.text, line.password, line.userName, line.objectId))
            std::cerr << "mirlo_headless: backend user refused: " << line.text << "\n";
        return;
    case Kind::Fail:
        if (!inMemoryBackend_) return refuseBackendLine("fail");
        if (line.operation) {
            backendService_.FailNext(*line.operation, line.text);
        } else {
            backendService_.FailNextOperation(line.text);
        }
        return;
    }
}

}  // namespace mirlo_headless
