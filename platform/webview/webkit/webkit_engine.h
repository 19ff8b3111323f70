#pragma once

#include <string>

#include "platform/desktop_export.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace platform {

// What every web view of a window shares: one browser-engine context
// (ephemeral, so no page data lands outside the shell's own directories), with
// the web process sandbox on and certificate errors failing the load, and the
// renderer chosen once for the process. Main thread only; outlives its web views.
class VELDER_DESKTOP_EXPORT WebKitEngine {
public:
    // How pages are drawn. WebKitGTK's accelerated renderers show a blank
    // window on software GL, in containers and on virtual displays, so
    // unless the user's environment already chose (one of the WEBKIT_*
    // renderer variables is set) the engine draws without compositing.
    enum class Renderer { Software, FromEnvironment };

    // Call before any thread starts (it may set environment variables the
    // web process inherits); logs which renderer is used and why.
    static Renderer ChooseRenderer();

    explicit WebKitEngine(Renderer renderer);
    ~WebKitEngine();
    WebKitEngine(const WebKitEngine&) = delete;
    WebKitEngine& operator=(const WebKitEngine&) = delete;

    WebKitWebContext* Context() const { return context_; }
    Renderer RendererInUse() const { return renderer_; }

private:
    Renderer renderer_;
    WebKitWebContext* context_;
};

}  // namespace platform
