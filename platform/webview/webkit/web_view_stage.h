#pragma once

#include "platform/desktop_export.h"
#include "platform/webview/web_view_margins.h"

typedef struct _GtkWidget GtkWidget;

namespace platform {

// The part of a window that web views show in: a web view's widget is placed
// at its margins from the stage's edges, and taken off again when it goes.
// Main thread only (the thread running the GLib main loop).
class VELDER_DESKTOP_EXPORT WebViewStage {
public:
    virtual ~WebViewStage() = default;
    virtual void Place(GtkWidget* widget, const WebViewMargins& margins) = 0;
    virtual void Remove(GtkWidget* widget) = 0;
};

}  // namespace platform
