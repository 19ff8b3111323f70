#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/webview/webkit/web_view_stage.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _cairo_surface cairo_surface_t;

namespace platform {

// The shell's window: a fixed-size stage of a phone's shape that web views
// and the footer strip are placed on, in pixels from its top left corner.
// Closing the window calls the close handler. Main thread only (GTK's).
class DesktopWindow final : public WebViewStage {
public:
    struct Size {
        int width = 0;
        int height = 0;
    };

    DesktopWindow(const std::string& title, Size size);
    ~DesktopWindow() override;
    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;

    Size GetSize() const { return size_; }
    GtkWidget* Widget() const { return window_; }

    // Places a widget at a rectangle of the stage.
    void PlaceAt(GtkWidget* widget, int x, int y, int width, int height);
    void Place(GtkWidget* widget, const WebViewMargins& margins) override;
    void Remove(GtkWidget* widget) override;

    void Show();
    void SetCloseHandler(std::function<void()> onClose) { onClose_ = std::move(onClose); }

    // A picture drawn over a widget's area of the window (a web view's page
    // as its engine painted it), scaled to that area.
    struct Overlay {
        GtkWidget* widget = nullptr;
        cairo_surface_t* picture = nullptr;
    };

    // Saves what the window shows as a PNG image, with the overlays drawn
    // over their widgets where those are shown; absent on success, else why not.
    std::optional<std::string> SavePng(const std::string& path, const std::vector<Overlay>& overlays = {}) const;

private:
    static int onDelete(GtkWidget*, void*, void* self);

    Size size_;
    GtkWidget* window_;
    GtkWidget* stage_;
    std::function<void()> onClose_;
};

}  // namespace platform
