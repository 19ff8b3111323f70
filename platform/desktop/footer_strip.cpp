/*
 * Creates the footer buttons, places them side by side at the bottom of the window and routes
 * their clicks to one handler. Button numbers start at 1 outside and array indexes at 0 inside, so
 * the methods that take a number check its range and subtract one. The strip uses the window in
 * ShowSprite() and in its destructor, so the window must outlive it.
 */
#include "platform/desktop/footer_strip.h"

#include <gtk/gtk.h>

#include "platform/log/log.h"

namespace platform {

FooterStrip::FooterStrip(DesktopWindow& window, std::filesystem::path spriteDirectory, int height)
    : window_(&window), spriteDirectory_(std::move(spriteDirectory)), height_(height) {
    const auto size = window.GetSize();
    for (int i = 0; i < kButtons; ++i) {
        Button& button = buttons_[static_cast<std::size_t>(i)];
        button.widget = gtk_button_new();
        button.picture = gtk_image_new();
        // The strip's own reference keeps the button alive after the window lets go of it in the
        // destructor.
        g_object_ref_sink(button.widget);
        gtk_button_set_relief(GTK_BUTTON(button.widget), GTK_RELIEF_NONE);
        gtk_container_add(GTK_CONTAINER(button.widget), button.picture);
        gtk_widget_set_name(button.widget, ("FooterButton" + std::to_string(i + 1)).c_str());
        // The button carries its own number, so a single callback can serve the whole strip;
        // onClicked() reads it back.
        g_object_set_data(G_OBJECT(button.widget), "footer-button", GINT_TO_POINTER(i + 1));
        g_signal_connect(button.widget, "clicked", G_CALLBACK(onClicked), this);
        // Both edges are computed from the full width, so rounding leaves no gap or overlap. A
        // width of 542 gives edges 0, 108, 216, 325, 433 and 542.
        const int left = size.width * i / kButtons;
        const int right = size.width * (i + 1) / kButtons;
        window.PlaceAt(button.widget, left, size.height - height, right - left, height);
    }
}

FooterStrip::~FooterStrip() {
    for (auto& button : buttons_) {
        g_signal_handlers_disconnect_by_data(button.widget, this);
        window_->Remove(button.widget);
        g_object_unref(button.widget);
    }
}

void FooterStrip::onClicked(GtkWidget* widget, void* self) {
    auto* strip = static_cast<FooterStrip*>(self);
    const int number = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "footer-button"));
    if (strip->onClick_) strip->onClick_(number);
}

void FooterStrip::ShowSprite(int button, const std::optional<std::string>& sprite) {
    if (button < 1 || button > kButtons) return;
    GtkWidget* picture = buttons_[static_cast<std::size_t>(button - 1)].picture;
    if (!sprite) {
        gtk_image_clear(GTK_IMAGE(picture));
        return;
    }
    const auto file = spriteDirectory_ / (*sprite + ".png");
    // A 540 pixel wide window and a height of 100 allow a picture of up to 92 by 84.
    const auto size = window_->GetSize();
    GError* error = nullptr;
    // Scaled to the button less GTK's padding, keeping the picture's shape.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(file.c_str(), size.width / kButtons - 16, height_ - 16,
                                                          TRUE, &error);
    if (!pixbuf) {
        Log::Warning("FooterStrip: no picture for sprite " + *sprite + ": " + (error ? error->message : "unknown"));
        if (error) g_error_free(error);
        // Clears the picture, so that a failed load does not leave the previous sprite showing.
        gtk_image_clear(GTK_IMAGE(picture));
        return;
    }
    gtk_image_set_from_pixbuf(GTK_IMAGE(picture), pixbuf);
    // The image holds its own reference to the pixbuf, so this one must be released.
    g_object_unref(pixbuf);
}

void FooterStrip::SetVisible(bool visible) {
    for (auto& button : buttons_) gtk_widget_set_visible(button.widget, visible);
    // Showing a GTK button does not show its child, so the pictures need their own call.
    if (visible)
        for (auto& button : buttons_) gtk_widget_show(button.picture);
}

void FooterStrip::Click(int button) {
    if (button < 1 || button > kButtons) return;
    // Emits the same "clicked" signal as a real press, so it takes the path through onClicked().
    gtk_button_clicked(GTK_BUTTON(buttons_[static_cast<std::size_t>(button - 1)].widget));
}

}  // namespace platform
