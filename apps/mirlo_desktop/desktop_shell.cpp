/*
 * Runs the shell in a GTK window on one main loop: the pump drives engine frames, script lines
 * come in and effect lines go out through out_. The constructor wires the services and loads the
 * top scene; Run then blocks until finish. Script lines run in order in step, which stops once a
 * line sets hold_; frame or a page's callback clears the hold and calls step again. Callbacks that
 * may come late carry a number, so a line given up on changes nothing.
 */
#include "apps/mirlo_desktop/desktop_shell.h"

#include <charconv>
#include <iostream>

#include <gtk/gtk.h>

#include "apps/mirlo_headless/information_watch.h"
#include "apps/script/effect_lines.h"
#include "apps/script/scene_device.h"
#include "apps/script/store_line.h"
#include "platform/audio/sdl/sdl_audio_source.h"
#include "platform/backend/in_memory_backend_client.h"
#include "platform/backend/rest/rest_backend_client.h"
#include "platform/log/log.h"
#include "platform/storage/atomic_file.h"
#include "platform/ui/image.h"
#include "platform/ui/text_label.h"
#include "shell/constants/co.h"
#include "shell/footer/footer_button_handler.h"
#include "shell/scenes/shell_scenes.h"

namespace mirlo_desktop {

namespace {

// A page that never finishes loading must not hold the script for ever.
constexpr auto kPageScriptLimit = std::chrono::seconds(30);
// Nor one whose engine does not paint it: the snapshot then shows the window as it is.
constexpr auto kSnapshotLimit = std::chrono::seconds(10);

// A JavaScript string literal of `text` (JSON's form, which JavaScript reads).
std::string scriptString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    // Line and paragraph separators end a statement in older engines.
    for (std::size_t at; (at = out.find("\u2028")) != std::string::npos;) out.replace(at, 3, "\\u2028");
    // Each separator takes three bytes in UTF-8, hence the 3. The escape put in its place is plain
    // ASCII, so the search moves on and ends.
    for (std::size_t at; (at = out.find("\u2029")) != std::string::npos;) out.replace(at, 3, "\\u2029");
    return out + "\"";
}

}  // namespace

// options.shell.dataDir must be set, as it is read unchecked. The log sink and the listeners set
// below capture this shell, so it must stay at one address while they are registered.
DesktopShell::DesktopShell(const DesktopOptions& options, const ShellScene& scene, platform::WebKitEngine& webkit,
                           const std::filesystem::path& assets, script::EffectWriter& out)
    : out_(&out),
      logSink_(platform::Log::AddSink(
          [this](platform::LogLevel level, std::string_view line) { out_->Write(script::LogLine(level, line)); },
          platform::Log::DefaultSink::Silence)),
      options_(options),
      paths_(mirlo_script::ScenePaths(*options.shell.dataDir, scene)),
      keys_(paths_.secureKeys),
      device_(paths_.platformOwn, mirlo_script::IdentifierMode(scene)),
      preferences_(platform::FilePreferenceStore::DefaultFile(paths_)),
      credentials_(keys_, platform::SealedCredentialStore::DefaultFile(paths_), preferences_),
      webkit_(&webkit),
      window_("mirlo", options.window),
      // The footer strip's height by the shell's rule for its web view's bottom margin.
      footer_(window_, assets / "sprites", options.window.width * 96 / 480),
      audio_(assets / "sounds") {

    // The overrides go in before anything reads the settings: the constants, the trusted origin,
    // the framework host and a backend on the server all take their values from here.
    auto settings = VelderFramework::DeploymentSettings::Load();
    if (options.shell.serverUrl) settings.serverUrl = *options.shell.serverUrl;
    if (options.shell.bundleHostUrl) mirlo_headless::UseBundleHost(settings, *options.shell.bundleHostUrl);
    Const::CO::UseDeployment(settings);
    trusted_ = platform::WebOrigin::Of(settings.serverUrl);
    tlsCaFile_ = settings.tlsCaFile;
    // The display the shell reads is the window.
    device_.SetDisplayResolution({options.window.width, options.window.height});
    audioCalls_.SetListener([this](const platform::AudioCall& call) { out_->Write(script::AudioLine(call)); });

    // A device without an identifier passes on an empty string.
    framework_ = std::make_unique<mirlo_headless::FrameworkHost>(
        engine_, keys_, settings, paths_.persistentData, paths_.resources, paths_.platformOwn / "store",
        paths_.platformOwn / "bundles", [this] { return device_.UniqueIdentifier().value_or(""); },
        [this](std::string line) { out_->Write(std::move(line)); });
    bundles_ = std::make_unique<mirlo_headless::BundleDriver>([this](std::string line) { out_->Write(std::move(line)); });

    auto& backendObject = engine_.CreateObject("MobileBackend");
    engine_.KeepAcrossScenes(backendObject);
    // "server" puts the backend on the deployment's server, any other text is taken as the
    // backend's own address, and without the option accounts live in backendService_, which the
    // user and fail lines of a script work on.
    if (options.shell.backend) {
        inMemoryBackend_ = false;
        auto backend = *options.shell.backend == "server" ? platform::RestBackendSettings::OnServer(settings.serverUrl)
                                                          : platform::RestBackendSettings{*options.shell.backend};
        backendHttp_ = std::make_unique<platform::HttpClient>();
        // The backend is the deployment's too: its CA holds there as well.
        backendHttp_->SetTlsTrust(settings.TlsTrust());
        backend_ = &backendObject.AddComponent<platform::RestBackendClient>(*backendHttp_, std::move(backend));
    } else {
        backend_ = &backendObject.AddComponent<platform::InMemoryBackendClient>(backendService_);
    }
    auto& fade = platform::FadeHelper::Install(engine_);

    // Music loops; the effect that "se" plays sounds once.
    const auto effect = scene.values.audioSeNameCur;
    mirlo::ShellScenes::Register(
        engine_,
        mirlo::ShellScenes::Services{
            device_, preferences_, credentials_, *backend_, fade, purchases_, [this] { return makeWebView(); },
            [this, effect](platform::SceneObject& object, std::optional<platform::AudioClip> clip,
                           float volume) -> platform::AudioSource& {
                // A clip plays once only if its name is the scene's effect name. With no clip, or
                // no effect name in the scene, the source loops.
                const auto repeat = clip && effect && clip->name == *effect ? platform::SdlAudioSource::Repeat::Once
                                                                            : platform::SdlAudioSource::Repeat::Loop;
                return object.AddComponent<platform::SdlAudioSource>(audio_, std::move(clip), volume, repeat,
                                                                     &audioCalls_);
            },
            [this](platform::Engine& engine, const std::string& name) { onSceneBuilt(engine, name); },
            [this](const mirlo::AccountFailure& failure) {
                out_->Write(script::AccountFailedLine(failure.command, failure.step, failure.reason));
            }},
        scene.values);

    // The handler is looked up at each click and not kept, since the footer object belongs to a
    // scene and may be gone with it. A click without one does nothing.
    footer_.SetClickHandler([this](int button) {
        auto* footer = engine_.FindObject(mirlo::ShellScenes::FOOTER_OBJECT);
        auto* handler = footer ? footer->GetComponent<mirlo::FooterButtonHandler>() : nullptr;
        if (!handler) return;
        // The page's messages posted before the click arrive first, as in the headless driver.
        if (auto* webView = mirlo::ShellScenes::CurrentWebView(engine_)) webView->DeliverPosted();
        handler->Press(button);
    });
    // Hidden until onSceneBuilt finds a scene with footer buttons.
    footer_.SetVisible(false);
    // Closing the window keeps the status reached so far, so an earlier timeout still shows in the
    // exit status.
    window_.SetCloseHandler([this] {
        platform::Log::Info("DesktopShell: window closed");
        finish(status_);
    });
    // Comes last, since the scene is made from the services registered above.
    engine_.LoadScene(mirlo::ShellScenes::TOP_SCENE);
}

DesktopShell::~DesktopShell() {
    // A page script or snapshot still pending is told when its web view goes with the scenes below:
    // it no longer holds anything, so it touches nothing of a shell being taken down.
    hold_ = Hold::None;
    // The pump and the input call frame and step, which use the engine and the framework, so they
    // go before those. After a finished Run both are empty already.
    pump_.reset();
    input_.reset();
    // The scenes' web views and sources go before the window and the audio output they use.
    bundles_.reset();
    framework_.reset();
    // The sink writes through this shell and must not outlive it. Removing it after the resets
    // lets what they log still reach the output.
    platform::Log::RemoveSink(logSink_);
}

// Called through the services given to the scenes. The web views share one engine and window but
// get their own settings; trusted_ must be set by then, as it is read unchecked.
std::unique_ptr<platform::WebViewBackend> DesktopShell::makeWebView() {
    platform::WebKitWebViewBackend::Settings settings{*trusted_};
    settings.caFile = tlsCaFile_;
    return std::make_unique<platform::WebKitWebViewBackend>(*webkit_, window_, clock_, settings);
}

// Asked anew at each use, because a scene change replaces the web view and a kept pointer would
// dangle. Callers must expect null, as before the first screen has its web view.
platform::WebKitWebViewBackend* DesktopShell::currentPage() const {
    auto* webView = mirlo::ShellScenes::CurrentWebView(engine_);
    return webView ? webView->BackendAs<platform::WebKitWebViewBackend>() : nullptr;
}

// Listeners are attached here for each scene, since its web view, buttons and label are objects of
// its own.
void DesktopShell::onSceneBuilt(platform::Engine& engine, const std::string& scene) {
    out_->Write(script::SceneLine(scene));
    // frame writes the ready line once the page has a URL and clears this name, so it is told
    // once. A scene replaced before that is overwritten here and gets no ready line.
    readyPending_ = scene;
    if (auto* webView = mirlo::ShellScenes::CurrentWebView(engine))
        if (auto* page = webView->BackendAs<platform::WebKitWebViewBackend>()) {
            page->SetCallListener([this](const platform::WebViewCall& call) { out_->Write(script::WebViewLine(call)); });
            page->SetLoadedListener([this](const std::string& url) { out_->Write("loaded " + url); });
        }
    bool footer = false;
    // Buttons are found by name, from "FooterButton1" on. A scene may lack some or all of them; a
    // single one with an image is enough to show the strip.
    for (int n = 1; n <= platform::FooterStrip::kButtons; ++n) {
        auto* object = engine.FindObject("FooterButton" + std::to_string(n));
        auto* image = object ? object->GetComponent<platform::Image>() : nullptr;
        if (!image) continue;
        footer = true;
        // The button's number and name are copied, because the listener outlives this pass of the
        // loop.
        auto show = [this, n, name = object->Name()](const platform::Image& changed, bool effect) {
            const auto sprite = changed.GetSprite() ? std::optional<std::string>(changed.GetSprite()->Name())
                                                    : std::nullopt;
            footer_.ShowSprite(n, sprite);
            if (effect) out_->Write(script::SpriteLine(name, sprite));
        };
        // The first sprite is drawn without an effect line, as nothing has changed yet; later
        // changes draw and tell.
        show(*image, false);
        image->SetChangeListener([show](const platform::Image& changed) { show(changed, true); });
    }
    footer_.SetVisible(footer);
    if (auto* object = engine.FindObject(mirlo::ShellScenes::DEBUG_TEXT_OBJECT))
        if (auto* label = object->GetComponent<platform::TextLabel>())
            label->SetChangeListener([this, name = object->Name()](const platform::TextLabel& changed) {
                out_->Write(script::LabelLine(name, changed.Text()));
            });
}

// Blocks until finish is called and returns the exit status. The loop is made before the input and
// the pump, whose callbacks may already want to quit it.
int DesktopShell::Run(int scriptFd) {
    loop_ = g_main_loop_new(nullptr, FALSE);
    window_.Show();
    input_ = std::make_unique<ScriptInput>(scriptFd, [this] { step(); });
    pump_ = std::make_unique<platform::FramePump>(options_.shell.fps, [this] { frame(); });
    // Quitting a GLib loop that does not run yet has no effect, so a finish that came earlier must
    // be seen here or the run would never end.
    if (!done_) g_main_loop_run(loop_);
    // Stops the callbacks before the loop they would quit is released.
    pump_.reset();
    input_.reset();
    g_main_loop_unref(loop_);
    loop_ = nullptr;
    return status_;
}

// Works without a loop too: done_ alone then keeps Run from entering it, and step and frame from
// doing more.
void DesktopShell::finish(int status) {
    status_ = status;
    done_ = true;
    if (loop_) g_main_loop_quit(loop_);
}

void DesktopShell::frame() {
    // The pump may tick again between finish and the end of the loop.
    if (done_) return;
    if (stopRequested_ && stopRequested_()) return finish(1);
    // Set before the frame runs, so that lines written during it carry its number.
    out_->SetFrame(engine_.FrameCount() + 1);
    engine_.RunFrame();
    framework_->AfterFrame();
    // A screen is ready once it has started and its web view holds its first page.
    if (readyPending_)
        if (auto* page = currentPage())
            if (auto url = page->CurrentUrl()) out_->Write(script::ReadyLine(*std::exchange(readyPending_, {}), *url));

    // The hold is set after this count, so it starts with the next frame. With "frames 2" read at
    // the end of frame 10, frame 11 leaves 1 and frame 12 leaves 0, and the next line runs at the
    // end of frame 12.
    if (hold_ == Hold::Frames && --framesLeft_ <= 0) hold_ = Hold::None;
    if (hold_ == Hold::Page && std::chrono::steady_clock::now() >= pageUntil_) {
        platform::Log::Warning("DesktopShell: the page did not run the script of line " + std::to_string(lineNumber_) +
                               " within 30 s; going on");
        // The run goes on with its status unchanged. If the page answers later, its callback finds
        // the hold gone, or a newer script's number, and returns.
        hold_ = Hold::None;
    }
    if (hold_ == Hold::Snapshot && std::chrono::steady_clock::now() >= snapshotUntil_) {
        platform::Log::Warning("DesktopShell: the page was not painted for the snapshot of line " +
                               std::to_string(lineNumber_) + " within 10 s; saving the window as it is");
        // Makes the pending paint an old one: should it arrive during a later snapshot's hold, its
        // number no longer matches and it cannot release that hold.
        ++snapshotNumber_;
        saveSnapshot(snapshotFile_, nullptr);
        hold_ = Hold::None;
    }
    if (hold_ == Hold::Wait) {
        // The output is looked at before the clock, so a line written in the very frame the time
        // runs out still counts.
        if (out_->ConsumeUntil(waitText_)) {
            hold_ = Hold::None;
        } else if (std::chrono::steady_clock::now() >= waitUntil_) {
            out_->Write(script::TimeoutLine(waitText_));
            // A timeout does not stop the script: the next lines still run, and the 1 is what
            // finish hands on when the input ends.
            status_ = 1;
            hold_ = Hold::None;
        }
    }
    // Goes on in the same frame when a hold was just released, and also picks up lines while
    // nothing holds.
    step();
}

// Runs script lines until one holds the script, the input has no more for
// now, or the script is over.
void DesktopShell::step() {
    // The input is empty outside Run, when a page's callback may still lead here.
    while (!done_ && hold_ == Hold::None && input_) {
        auto text = input_->Next();
        if (!text) {
            // No line can mean that none has arrived yet or that the input is over; only the
            // second ends the run.
            if (input_->Ended()) finish(status_);
            return;
        }
        // Counted before parsing, blank lines included, so that messages name the line as the
        // script's writer sees it.
        ++lineNumber_;
        auto parsed = ParseDesktopScriptLine(*text);
        std::optional<std::string> error;
        if (auto* wrong = std::get_if<std::string>(&parsed)) error = *wrong;
        else error = runLine(std::get<DesktopScriptLine>(parsed));
        if (error) {
            // Mistakes stop the run with their line number, as in the headless driver.
            std::cerr << "mirlo_desktop: " << script::ScriptError{lineNumber_, *error}.Text() << "\n";
            finish(2);
            return;
        }
    }
}

// Returns an error text if there is no page, which stops the run. Otherwise it holds the script
// until the page answers or the limit passes; a failure inside the JavaScript is only logged.
std::optional<std::string> DesktopShell::runInPage(const std::string& code) {
    auto* page = currentPage();
    if (!page) return "no screen with a web view yet; run frames first";
    // Set before the call, because the callback looks at the hold to tell whether it is still
    // awaited.
    hold_ = Hold::Page;
    pageUntil_ = std::chrono::steady_clock::now() + kPageScriptLimit;
    // The callback keeps its own line and script number. If script 4 was given up on and script 5
    // now holds, the late answer of 4 compares 4 with 5 and leaves the hold alone.
    page->RunJavaScript(code, [this, line = lineNumber_, script = ++pageScript_](std::optional<std::string> error) {
        if (error)
            platform::Log::Warning("DesktopShell: script line " + std::to_string(line) + ": JavaScript failed: " +
                                   *error);
        // A script given up on may still end; it no longer holds anything.
        if (script != pageScript_ || hold_ != Hold::Page) return;
        hold_ = Hold::None;
        step();
    });
    return std::nullopt;
}

// Gives back the mistake that stops the run, or nothing. A snapshot never gives one: its failures
// are only logged.
std::optional<std::string> DesktopShell::runLine(const DesktopScriptLine& line) {
    switch (line.kind) {
    case DesktopScriptLine::Kind::Shared: return runShared(line.shared);
    case DesktopScriptLine::Kind::JavaScript: return runInPage(line.text);
    case DesktopScriptLine::Kind::Snapshot: snapshot(line.text); return std::nullopt;
    }
    return std::nullopt;
}

void DesktopShell::snapshot(const std::string& file) {
    auto* page = currentPage();
    // Without a visible page there is nothing to wait for, so the window is saved at once and the
    // script is not held.
    if (!page || !page->IsShown()) return saveSnapshot(file, nullptr);
    hold_ = Hold::Snapshot;
    // Kept for frame, which saves under this name if the paint does not come in time.
    snapshotFile_ = file;
    snapshotUntil_ = std::chrono::steady_clock::now() + kSnapshotLimit;
    page->PaintVisible([this, file, number = ++snapshotNumber_](cairo_surface_t* picture,
                                                                std::optional<std::string> error) {
        // One given up on (or whose page went away with its scene) is saved by then.
        if (number != snapshotNumber_ || hold_ != Hold::Snapshot) return;
        if (error) platform::Log::Warning("DesktopShell: the page was not painted for the snapshot: " + *error);
        // Saved before the hold is released, so that a following line, such as a navigation,
        // cannot change the window first.
        saveSnapshot(file, picture);
        hold_ = Hold::None;
        step();
    });
}

// A null page surface saves the window with nothing laid over it. Otherwise the painted picture is
// paired with the web view's widget, provided the scene still has one.
void DesktopShell::saveSnapshot(const std::string& file, cairo_surface_t* page) {
    std::vector<platform::DesktopWindow::Overlay> overlays;
    if (auto* shown = currentPage(); shown && page) overlays.push_back({GTK_WIDGET(shown->Widget()), page});
    // The "snapshot" line is written only after a save that worked, so a reader of the output can
    // count on the file being there.
    if (auto error = window_.SavePng(file, overlays)) {
        platform::Log::Warning("DesktopShell: snapshot not saved: " + *error);
    } else {
        out_->Write("snapshot " + file);
    }
}

void DesktopShell::runStore(script::ScriptLine::StoreAction action) {
    script::RunStoreLine(framework_->Store(), action, [this](std::string line) { out_->Write(std::move(line)); });
}

// The scene and the page shown (the engine's own URI).
void DesktopShell::writeState() {
    auto* page = currentPage();
    out_->Write(script::StateLine("scene", engine_.ActiveScene()));
    // With no page there is no URL to pass on, and the line is still written.
    out_->Write(script::StateLine("url", page ? page->CurrentUrl() : std::nullopt));
}

// Runs one line shared with the headless driver and returns the mistake that stops the run, or
// nothing. Message, navigate, frames and wait lines may leave a hold behind; the others are done
// on return.
std::optional<std::string> DesktopShell::runShared(const script::ScriptLine& line) {
    using Kind = script::ScriptLine::Kind;
    switch (line.kind) {
    case Kind::Nothing: return std::nullopt;
    case Kind::Message:
        // Through the page's own channel, as its bridge script posts.
        return runInPage("window.webkit.messageHandlers.mirlo.postMessage(" + scriptString(line.text) + ");");
    case Kind::Navigate: {
        // Text with "://" in it is a full address and used as it is; other text, such as "/top",
        // is put straight after the server's URL.
        const std::string url =
            line.text.find("://") == std::string::npos ? Const::CO::SERVER_URL + line.text : line.text;
        return runInPage("location.href = " + scriptString(url) + ";");
    }
    case Kind::Press:
        // Clicks without a footer would be dropped silently by the click handler, so the script is
        // told here.
        if (!engine_.FindObject(mirlo::ShellScenes::FOOTER_OBJECT))
            return "press: no footer on this screen (the main screen has one)";
        // The native button itself, as the player's click.
        footer_.Click(static_cast<int>(line.number));
        return std::nullopt;
    case Kind::Frames:
        // Zero frames set no hold, and the next line runs at once.
        if (line.number > 0) {
            framesLeft_ = line.number;
            hold_ = Hold::Frames;
        }
        return std::nullopt;
    case Kind::Wait:
        // The text may have been written before this line was read; then the script goes on
        // without a hold.
        if (out_->ConsumeUntil(line.text)) return std::nullopt;
        waitText_ = line.text;
        // The seconds may have a fraction, which the cast turns into the clock's whole ticks: 0.5
        // becomes half a second from now.
        waitUntil_ = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                             std::chrono::duration<double>(line.seconds));
        hold_ = Hold::Wait;
        return std::nullopt;
    case Kind::User:
        // These lines change backendService_, which a REST backend does not use, so they are
        // refused instead of passing without effect.
        if (!inMemoryBackend_) return "user lines need the in-memory backend";
        if (!backendService_.AddUser(line.text, line.password, line.userName, line.objectId))
            return "backend user refused: " + line.text;
        return std::nullopt;
    case Kind::Fail:
        if (!inMemoryBackend_) return "fail lines need the in-memory backend";
        // With an operation named, the failure waits for that one; without, it falls on the next
        // operation of whatever kind.
        if (line.operation) {
            backendService_.FailNext(*line.operation, line.text);
        } else {
            backendService_.FailNextOperation(line.text);
        }
        return std::nullopt;
    case Kind::State: writeState(); return std::nullopt;
    case Kind::Store: runStore(line.store); return std::nullopt;
    case Kind::Info: {
        // The size the constructor gave the device, that is the window's size from the options.
        const auto display = device_.DisplayResolution();
        return mirlo_headless::RunInformationLine(engine_, *framework_, static_cast<float>(display.width),
                                                  static_cast<float>(display.height), line,
                                                  [this](std::string effect) { out_->Write(std::move(effect)); });
    }
    case Kind::Bundles: return bundles_->Run(line);
    }
    return std::nullopt;
}

}  // namespace mirlo_desktop
