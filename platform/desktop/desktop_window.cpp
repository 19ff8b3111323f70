/*
 * Wraps a GTK window of fixed size around a stage on which widgets are placed in pixels, and saves
 * its picture as a PNG. Place() turns margins into a rectangle for PlaceAt(), which adds the
 * widget to the stage or moves it there. A close request only calls the owner's handler; the
 * destructor is what destroys the window. SavePng() needs a shown window and draws it into an
 * image in memory, overlays last.
 */
#include "platform/desktop/desktop_window.h"

#include <algorithm>

#include <gtk/gtk.h>

namespace platform {

DesktopWindow::DesktopWindow(const std::string& title, Size size)
    : size_(size), window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)), stage_(gtk_fixed_new()) {
    // A reference of our own keeps window_ a valid object through gtk_widget_destroy() until the
    // destructor's unref.
    g_object_ref_sink(window_);
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_widget_set_size_request(stage_, size.width, size.height);
    gtk_container_add(GTK_CONTAINER(window_), stage_);
    g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
}

DesktopWindow::~DesktopWindow() {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
    g_object_unref(window_);
}

int DesktopWindow::onDelete(GtkWidget*, void*, void* self) {
    auto* window = static_cast<DesktopWindow*>(self);
    if (window->onClose_) window->onClose_();
    return TRUE;  // the owner decides when the window goes
}

void DesktopWindow::PlaceAt(GtkWidget* widget, int x, int y, int width, int height) {
    // Margins wider than the stage give a negative size, which GTK does not take as a size (-1
    // means the natural one), so each side is at least 1 pixel.
    gtk_widget_set_size_request(widget, std::max(width, 1), std::max(height, 1));
    // A widget can have only one parent, so one already on the stage is moved, not put there
    // again.
    if (gtk_widget_get_parent(widget) == stage_) {
        gtk_fixed_move(GTK_FIXED(stage_), widget, x, y);
    } else {
        gtk_fixed_put(GTK_FIXED(stage_), widget, x, y);
    }
}

void DesktopWindow::Place(GtkWidget* widget, const WebViewMargins& margins) {
    // On a stage 400 wide, margins of 10 left and 30 right leave a width of 360 starting at x =
    // 10.
    PlaceAt(widget, margins.left, margins.top, size_.width - margins.left - margins.right,
            size_.height - margins.top - margins.bottom);
}

void DesktopWindow::Remove(GtkWidget* widget) {
    if (gtk_widget_get_parent(widget) == stage_) gtk_container_remove(GTK_CONTAINER(stage_), widget);
}

void DesktopWindow::Show() {
    gtk_widget_show(stage_);
    gtk_widget_show(window_);
}

std::optional<std::string> DesktopWindow::SavePng(const std::string& path, const std::vector<Overlay>& overlays) const {
    GdkWindow* surface = gtk_widget_get_window(window_);
    if (!surface || !gtk_widget_get_mapped(window_)) return "the window is not shown";
    // Drawn through the widgets, so the picture is the window's content
    // whatever covers it on the screen.
    // Lay out what changed since the last frame (a footer picture, a margin) before drawing.
    gtk_container_check_resize(GTK_CONTAINER(window_));
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size_.width, size_.height);
    cairo_t* cr = cairo_create(image);
    gtk_widget_draw(window_, cr);
    for (const auto& overlay : overlays) {
        if (!overlay.widget || !overlay.picture || !gtk_widget_is_drawable(overlay.widget)) continue;
        int x = 0, y = 0;
        if (!gtk_widget_translate_coordinates(overlay.widget, window_, 0, 0, &x, &y)) continue;
        const int width = gtk_widget_get_allocated_width(overlay.widget);
        const int height = gtk_widget_get_allocated_height(overlay.widget);
        const int pictureWidth = cairo_image_surface_get_width(overlay.picture);
        const int pictureHeight = cairo_image_surface_get_height(overlay.picture);
        if (width <= 0 || height <= 0 || pictureWidth <= 0 || pictureHeight <= 0) continue;
        // Save and restore keep the clip and scale of one overlay from carrying over to the next.
        cairo_save(cr);
        cairo_rectangle(cr, x, y, width, height);
        cairo_clip(cr);
        cairo_translate(cr, x, y);
        // Scaled after the translation, so x and y stay in window pixels: a picture 800 wide over
        // a widget 400 wide is drawn at factor 0.5.
        cairo_scale(cr, static_cast<double>(width) / pictureWidth, static_cast<double>(height) / pictureHeight);
        cairo_set_source_surface(cr, overlay.picture, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    cairo_destroy(cr);
    const cairo_status_t status = cairo_surface_write_to_png(image, path.c_str());
    cairo_surface_destroy(image);
    if (status != CAIRO_STATUS_SUCCESS) return cairo_status_to_string(status);
    return std::nullopt;
}

}  // namespace platform
