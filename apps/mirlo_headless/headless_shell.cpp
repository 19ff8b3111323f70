/*
 * Runs the shell without a window: script lines drive the engine, and what happens comes out as
 * effect lines through the one EffectWriter. The constructor wires settings, framework, backend
 * and scene services together, then loads the top scene. Both Run overloads pass lines to run(),
 * which acts at once or, for "frames" and "wait", advances the engine through frame(). A line that
 * cannot run comes back as a text and ends the run with 2; a stop request is thrown as Stopped
 * from frame() and caught in Run.
 */
#include "apps/mirlo_headless/headless_shell.h"

#include <iostream>
#include <thread>
#include <utility>

#include "apps/mirlo_headless/information_watch.h"
#include "apps/mirlo_headless/bundle_driver.h"
#include "apps/script/effect_lines.h"
#include "apps/script/scene_device.h"
#include "apps/script/store_line.h"
#include "platform/audio/recording_audio_source.h"
#include "platform/backend/rest/rest_backend_client.h"
#include "platform/log/log.h"
#include "platform/storage/atomic_file.h"
#include "platform/store/local_store.h"
#include "platform/ui/image.h"
#include "platform/ui/text_label.h"
#include "platform/webview/headless_web_view.h"
#include "shell/constants/co.h"
#include "shell/footer/footer_button_handler.h"
#include "shell/scenes/shell_scenes.h"
#include "shell/screens/web_view.h"

namespace mirlo_headless {

namespace {

using platform::WebViewCall;

}  // namespace

// Run asks this before run() sees a line it has read: user and fail lines act on backendService_,
// which the REST client is not given, so they would have no effect there.
std::optional<std::string> LineRefusedBy(const DriverOptions& options, const ScriptLine& line) {
    // The REST backend's users and failures are the server's own business.
    if (options.InMemoryBackend()) return std::nullopt;
    if (line.kind == ScriptLine::Kind::User) return "user lines need the in-memory backend";
    if (line.kind == ScriptLine::Kind::Fail) return "fail lines need the in-memory backend";
    return std::nullopt;
}

// options.dataDir must hold a path: it is dereferenced unchecked. paths_ feeds the keys, device,
// preferences and credentials, and credentials_ also takes keys_ and preferences_, so the members
// have to be declared in that order.
HeadlessShell::HeadlessShell(const DriverOptions& options, const ShellScene& scene, EffectWriter& out)
    : out_(&out),
      options_(options),
      paths_(mirlo_script::ScenePaths(*options.dataDir, scene)),
      keys_(paths_.secureKeys),
      device_(paths_.platformOwn, mirlo_script::IdentifierMode(scene)),
      preferences_(platform::FilePreferenceStore::DefaultFile(paths_)),
      credentials_(keys_, platform::SealedCredentialStore::DefaultFile(paths_), preferences_) {
    // The sink writes through `this`, so its number is kept for the destructor to remove it.
    logSink_ = platform::Log::AddSink(
        [this](platform::LogLevel level, std::string_view line) { out_->Write(mirlo_script::LogLine(level, line)); },
        platform::Log::DefaultSink::Silence);
    // 60 frames per second give an interval of about 16.7 ms. With 0 the division is skipped and
    // frame() does not sleep.
    if (options.fps > 0)
        frameInterval_ = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(1.0 / options.fps));
    nextFrame_ = std::chrono::steady_clock::now();

    // The command line's hosts replace the loaded ones before Const::CO, the framework and the
    // backend get the settings, so they agree on the server.
    auto settings = VelderFramework::DeploymentSettings::Load();
    if (options.serverUrl) settings.serverUrl = *options.serverUrl;
    if (options.bundleHostUrl) UseBundleHost(settings, *options.bundleHostUrl);
    Const::CO::UseDeployment(settings);
    // Only the width comes from the scene; the device keeps its own height.
    device_.SetDisplayResolution({scene.displayWidth, device_.DisplayResolution().height});
    audio_.SetListener([this](const platform::AudioCall& call) { out_->Write(mirlo_script::AudioLine(call)); });

    // A device without an identifier is reported to the framework as an empty string.
    framework_ = std::make_unique<FrameworkHost>(engine_, keys_, settings, paths_.persistentData, paths_.resources,
                                                 paths_.platformOwn / "store", paths_.platformOwn / "bundles",
                                                 [this] { return device_.UniqueIdentifier().value_or(""); },
                                                 [this](std::string line) { out_->Write(std::move(line)); });
    // Made after the framework object, which the bundle driver needs for its whole life.
    bundles_ = std::make_unique<BundleDriver>([this](std::string line) { out_->Write(std::move(line)); });

    auto& backendObject = engine_.CreateObject("MobileBackend");
    // backend_ points at a component of this object, so the object has to survive scene changes.
    engine_.KeepAcrossScenes(backendObject);
    if (options.backend) {
        // "server" takes its host from settings.serverUrl, with --server already applied; other
        // text is itself the base URL.
        auto backend = *options.backend == "server" ? platform::RestBackendSettings::OnServer(settings.serverUrl)
                                                    : platform::RestBackendSettings{*options.backend};
        // The client component takes this HTTP client by reference, so it is created first and
        // owned by the shell.
        backendHttp_ = std::make_unique<platform::HttpClient>();
        // The backend is the deployment's too: its CA holds there as well.
        backendHttp_->SetTlsTrust(settings.TlsTrust());
        backend_ = &backendObject.AddComponent<platform::RestBackendClient>(*backendHttp_, std::move(backend));
    } else {
        backend_ = &backendObject.AddComponent<platform::InMemoryBackendClient>(backendService_);
    }
    fade_ = &platform::FadeHelper::Install(engine_);

    // The callbacks capture `this`, and the services refer to the shell's own members, so the
    // shell must outlive the scenes built with them.
    mirlo::ShellScenes::Register(
        engine_,
        mirlo::ShellScenes::Services{
            device_, preferences_, credentials_, *backend_, *fade_, purchases_,
            [] { return std::make_unique<platform::HeadlessWebView>(); },
            [this](platform::SceneObject& object, std::optional<platform::AudioClip> clip,
                   float volume) -> platform::AudioSource& {
                // The source reports to audio_, whose listener, set above, writes the effect line.
                return object.AddComponent<platform::RecordingAudioSource>(std::move(clip), audio_, volume);
            },
            [this](platform::Engine& engine, const std::string& name) { onSceneBuilt(engine, name); },
            [this](const mirlo::AccountFailure& failure) {
                out_->Write(mirlo_script::AccountFailedLine(failure.command, failure.step, failure.reason));
            }},
        scene.values);
    // Comes last, because building the scene uses the services just registered and calls back into
    // onSceneBuilt.
    engine_.LoadScene(mirlo::ShellScenes::TOP_SCENE);
}

HeadlessShell::~HeadlessShell() {
    // The framework goes first, while the engine still exists and the log sink still turns what
    // its shutdown logs into effect lines.
    framework_.reset();
    platform::Log::RemoveSink(logSink_);
}

// Listeners are attached again for each scene, since they sit on that scene's own objects. If
// another scene is built before the previous one was ready, its name replaces the pending one and
// only the later scene gets a "ready" line.
void HeadlessShell::onSceneBuilt(platform::Engine& engine, const std::string& scene) {
    out_->Write(mirlo_script::SceneLine(scene));
    readyPending_ = scene;
    if (auto* webView = mirlo::ShellScenes::CurrentWebView(engine))
        if (auto* page = webView->BackendAs<platform::HeadlessWebView>())
            page->SetCallListener([this](const WebViewCall& call) { out_->Write(mirlo_script::WebViewLine(call)); });
    for (int n = 1; n <= 5; ++n) {
        auto* object = engine.FindObject("FooterButton" + std::to_string(n));
        auto* image = object ? object->GetComponent<platform::Image>() : nullptr;
        // A scene without some or all of the five buttons is normal; the missing ones are skipped.
        if (!image) continue;
        image->SetChangeListener([this, name = object->Name()](const platform::Image& changed) {
            out_->Write(mirlo_script::SpriteLine(
                name, changed.GetSprite() ? std::optional<std::string>(changed.GetSprite()->Name()) : std::nullopt));
        });
    }
    if (auto* object = engine.FindObject(mirlo::ShellScenes::DEBUG_TEXT_OBJECT))
        if (auto* label = object->GetComponent<platform::TextLabel>())
            label->SetChangeListener([this, name = object->Name()](const platform::TextLabel& changed) {
                out_->Write(mirlo_script::LabelLine(name, changed.Text()));
            });
}

int HeadlessShell::refuse(int lineNumber, const std::string& reason) {
    std::cerr << "mirlo_headless: " << mirlo_script::ScriptError{lineNumber, reason}.Text() << "\n";
    return 2;
}

// Runs lines that were all read beforehand. A wait that times out does not end the loop: later
// lines still run, and status_ makes the result 1.
int HeadlessShell::Run(const std::vector<NumberedLine>& script) {
    try {
        for (const auto& [number, line] : script)
            if (auto error = run(line)) return refuse(number, *error);
        finish();
    } catch (const Stopped&) {
        return 1;
    }
    return status_;
}

// Reads and runs one line at a time, so the lines before a malformed or refused one have already
// taken effect when this returns 2.
int HeadlessShell::Run(mirlo_script::ScriptReader& script) {
    try {
        for (;;) {
            auto next = script.Next();
            if (auto* error = std::get_if<mirlo_script::ScriptError>(&next)) return refuse(error->number, error->reason);
            const auto& line = std::get<std::optional<NumberedLine>>(next);
            // An empty optional is the end of the script, not a blank line, which arrives as
            // Kind::Nothing.
            if (!line) break;
            if (auto refused = LineRefusedBy(options_, line->line)) return refuse(line->number, *refused);
            if (auto error = run(line->line)) return refuse(line->number, *error);
        }
        // Inside the try because the frame it may run can throw Stopped as well.
        finish();
    } catch (const Stopped&) {
        return 1;
    }
    return status_;
}

// Messages a page posted after the last frame would be lost at exit: one
// more frame delivers them.
void HeadlessShell::finish() {
    auto* webView = mirlo::ShellScenes::CurrentWebView(engine_);
    if (webView && webView->PostedCount() > 0) frame();
}

void HeadlessShell::frame() {
    // Before the frame, never inside one: the engine and the framework are between frames when it unwinds.
    if (stopRequested_ && stopRequested_()) throw Stopped{};
    if (frameInterval_.count() > 0) {
        std::this_thread::sleep_until(nextFrame_);
        // Slots missed by a slow frame are dropped, not caught up in a burst. With a 20 ms
        // interval, a slot due at 100 ms but reached at 150 ms sets the next to 150, not 120; the
        // frame after that is paced normally again.
        nextFrame_ = std::max(nextFrame_ + frameInterval_, std::chrono::steady_clock::now());
    }
    // Set before the frame runs, so effects written during it carry its number.
    out_->SetFrame(engine_.FrameCount() + 1);
    engine_.RunFrame();
    framework_->AfterFrame();
    // A screen is ready once it has started and its web view holds its first page.
    if (readyPending_)
        if (auto* webView = mirlo::ShellScenes::CurrentWebView(engine_))
            if (auto* page = webView->BackendAs<platform::HeadlessWebView>())
                if (auto url = page->CurrentUrl()) out_->Write(mirlo_script::ReadyLine(*std::exchange(readyPending_, {}), *url));
}

// The text is looked for before the clock is checked, so a line already written satisfies the wait
// without a frame, and one written by the last frame still counts. With 0 seconds the text is
// checked once and no frame runs.
bool HeadlessShell::waitFor(double seconds, const std::string& text) {
    // Seconds are at most a day (checked when the line was read), so the
    // deadline fits the clock.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    while (!out_->ConsumeUntil(text)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        frame();
        // Without an interval frame() does not sleep, so this gives other threads, such as HTTP's,
        // a turn.
        if (frameInterval_.count() == 0) std::this_thread::yield();
    }
    return true;
}

// Without a footer handler the returned text ends the script, as for other lines that cannot run.
std::optional<std::string> HeadlessShell::press(int button) {
    auto* footer = engine_.FindObject(mirlo::ShellScenes::FOOTER_OBJECT);
    auto* handler = footer ? footer->GetComponent<mirlo::FooterButtonHandler>() : nullptr;
    if (!handler) return "press: no footer on this screen (the main screen has one)";
    // The page's messages posted before the press arrive first, as they
    // would in the frame the player's finger needs.
    if (auto* webView = mirlo::ShellScenes::CurrentWebView(engine_)) webView->DeliverPosted();
    handler->Press(button);
    return std::nullopt;
}

void HeadlessShell::runStore(ScriptLine::StoreAction action) {
    mirlo_script::RunStoreLine(framework_->Store(), action, [this](std::string line) { out_->Write(std::move(line)); });
}

// Runs no frame, so it reports things as the last line left them. A value that does not exist is
// still written, as an empty optional, so its line is not missing.
void HeadlessShell::writeState() {
    using mirlo_script::StateLine;
    auto* webView = mirlo::ShellScenes::CurrentWebView(engine_);
    auto* page = webView ? webView->BackendAs<platform::HeadlessWebView>() : nullptr;
    // `page` belongs to whichever web view is current, while `screen` exists only where the main
    // web view object does. Elsewhere UrlCur and AudioNameCur have no value although url may have
    // one.
    auto* mainObject = engine_.FindObject(mirlo::ShellScenes::MAIN_WEB_VIEW_OBJECT);
    auto* screen = mainObject ? mainObject->GetComponent<mirlo::WebView>() : nullptr;
    out_->Write(StateLine("scene", engine_.ActiveScene()));
    out_->Write(StateLine("url", page ? page->CurrentUrl() : std::nullopt));
    out_->Write(StateLine("UrlCur", screen ? screen->UrlCur : std::nullopt));
    out_->Write(StateLine("AudioNameCur", screen ? screen->AudioNameCur : std::nullopt));
    bool playing = false;
    if (screen)
        for (const auto* source : screen->_audios) {
            // Entries may be null. Each playing source gets its own line, with "-" when it has no
            // clip; if none plays, one "playing" line without a value is written.
            if (!source || !source->IsPlaying()) continue;
            playing = true;
            out_->Write(StateLine("playing", source->Owner().Name() + " " +
                                                 (source->Clip() ? source->Clip()->name : std::string("-"))));
        }
    if (!playing) out_->Write(StateLine("playing", std::nullopt));
    for (int n = 1; n <= 5; ++n) {
        const std::string name = "FooterButton" + std::to_string(n);
        auto* object = engine_.FindObject(name);
        auto* image = object ? object->GetComponent<platform::Image>() : nullptr;
        if (!image) continue;
        out_->Write(StateLine("sprite", name + " " + (image->GetSprite() ? image->GetSprite()->Name() : "-")));
    }
}

// A returned text means the line could not run, and the caller stops the script with it.
std::optional<std::string> HeadlessShell::run(const ScriptLine& line) {
    using Kind = ScriptLine::Kind;
    // Looked up anew for each line, as frames run by an earlier line may have changed the scene.
    auto* webView = mirlo::ShellScenes::CurrentWebView(engine_);
    auto* page = webView ? webView->BackendAs<platform::HeadlessWebView>() : nullptr;
    switch (line.kind) {
    case Kind::Nothing: return std::nullopt;
    case Kind::Message:
    case Kind::Navigate:
        if (!page) return "no screen with a web view yet; run frames first";
        if (line.kind == Kind::Message) {
            // The message is only queued here; a later frame or press delivers it, or finish() at
            // the end.
            page->PostFromPage(line.text);
        } else {
            // Text without "://" is appended to SERVER_URL as it stands: "shop/top" becomes
            // SERVER_URL followed by "shop/top". No slash is added between them.
            page->NavigateByPage(line.text.find("://") == std::string::npos ? Const::CO::SERVER_URL + line.text
                                                                             : line.text);
        }
        return std::nullopt;
    case Kind::Press: return press(static_cast<int>(line.number));
    case Kind::Frames:
        for (long long i = 0; i < line.number; ++i) frame();
        return std::nullopt;
    case Kind::Wait:
        if (!waitFor(line.seconds, line.text)) {
            out_->Write(mirlo_script::TimeoutLine(line.text));
            // A timeout is no line error: it is written as an effect, the script goes on, and the
            // final result becomes 1.
            status_ = 1;
        }
        return std::nullopt;
    case Kind::User:
        // A refused user is a line error and ends the script with 2.
        if (!backendService_.AddUser(line.text, line.password, line.userName, line.objectId))
            return "backend user refused: " + line.text;
        return std::nullopt;
    case Kind::Fail:
        // With an operation named, the failure is set for that one; otherwise for the next
        // operation, whichever it is.
        if (line.operation) {
            backendService_.FailNext(*line.operation, line.text);
        } else {
            backendService_.FailNextOperation(line.text);
        }
        return std::nullopt;
    case Kind::State: writeState(); return std::nullopt;
    case Kind::Store: runStore(line.store); return std::nullopt;
    case Kind::Info: return runInfo(line);
    case Kind::Bundles: return bundles_->Run(line);
    }
    // Each case above returns, so only a kind without a case gets here, and it is treated as
    // nothing to do.
    return std::nullopt;
}

std::optional<std::string> HeadlessShell::runInfo(const ScriptLine& line) {
    // The width is the one the scene gave in the constructor.
    const auto display = device_.DisplayResolution();
    return RunInformationLine(engine_, *framework_, static_cast<float>(display.width),
                              static_cast<float>(display.height), line,
                              [this](std::string effect) { out_->Write(std::move(effect)); });
}

}  // namespace mirlo_headless
