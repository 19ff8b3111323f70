#include "platform/webview/webkit/webkit_engine.h"

#include <cstdlib>

#include <webkit2/webkit2.h>

#include "platform/log/log.h"

namespace platform {

namespace {

// The variables by which a user picks WebKitGTK's renderer.
constexpr const char* kRendererVariables[] = {"WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_FORCE_COMPOSITING_MODE",
                                              "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_SKIA_ENABLE_CPU_RENDERING"};

}  // namespace

WebKitEngine::Renderer WebKitEngine::ChooseRenderer() {
    std::string chosen;
    for (const char* name : kRendererVariables)
        if (const char* value = std::getenv(name)) chosen += std::string(chosen.empty() ? "" : " ") + name + "=" + value;
    if (!chosen.empty()) {
        Log::Info("WebKit renderer: as the environment chose (" + chosen + ")");
        return Renderer::FromEnvironment;
    }
    // Read by the engine's UI and web processes alike; set before either starts.
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    Log::Info("WebKit renderer: software, without compositing (works on software GL and virtual displays; "
              "set WEBKIT_DISABLE_COMPOSITING_MODE=0 to let the engine choose)");
    return Renderer::Software;
}

WebKitEngine::WebKitEngine(Renderer renderer) : renderer_(renderer), context_(webkit_web_context_new_ephemeral()) {
    // The program never switches the sandbox off; only the engine's own
    // variable (WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS) can, and a test
    // harness that must run as root where namespaces are unavailable uses it
    // for itself. Say so when it is off.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    webkit_web_context_set_sandbox_enabled(context_, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"))
        Log::Warning("WebKit: web process sandbox switched off by WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
    auto* data = webkit_web_context_get_website_data_manager(context_);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    webkit_website_data_manager_set_tls_errors_policy(data, WEBKIT_TLS_ERRORS_POLICY_FAIL);
    G_GNUC_END_IGNORE_DEPRECATIONS
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

WebKitEngine::~WebKitEngine() { g_object_unref(context_); }

}  // namespace platform
