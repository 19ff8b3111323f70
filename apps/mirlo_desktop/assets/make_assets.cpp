// Makes the desktop shell's packaged pictures and sounds at build time, so no
// binary file is kept in the sources: the footer sprites ("footer_en_N.png",
// "footer_di_N.png" for N = 1 to 5) and the clips the pages ask for (WAV).
//   mirlo_desktop_assets OUTPUT_DIR   -> OUTPUT_DIR/sprites/*.png, OUTPUT_DIR/sounds/*.wav
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <cairo.h>

namespace {

constexpr double kPi = 3.14159265358979323846;
const char* const kLabels[] = {"Home", "Quest", "Party", "Shop", "Menu"};

// `number` counts from 1 to 5, since it picks kLabels[number - 1]; `enabled` changes only the
// colours. The result is true only when cairo reports the PNG as written.
bool drawSprite(const std::filesystem::path& file, int number, bool enabled) {
    constexpr int width = 192, height = 96;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.07, 0.13, 0.23);
    cairo_paint(cr);
    // The shape is inset by 6 pixels on each side: w is 180 and h is 84, so it runs from 6 to 186
    // across and from 6 to 90 down.
    const double r = 14, x = 6, y = 6, w = width - 12, h = height - 12;
    cairo_new_sub_path(cr);
    // The four corners go clockwise from the top right. cairo joins each arc to the end of the one
    // before with a straight line, so the sides need no calls of their own.
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
    if (enabled) cairo_set_source_rgb(cr, 1.0, 0.83, 0.42);
    else cairo_set_source_rgb(cr, 0.42, 0.42, 0.42);
    cairo_fill(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_source_rgb(cr, enabled ? 0.07 : 0.8, enabled ? 0.13 : 0.8, enabled ? 0.23 : 0.8);
    cairo_set_font_size(cr, 30);
    const std::string label = kLabels[number - 1];
    cairo_text_extents_t extents;
    cairo_text_extents(cr, label.c_str(), &extents);
    // cairo places text by its origin on the baseline, so the bearing is taken off to centre the
    // ink itself. With a width of 80 and a bearing of 2, x is 56 - 2 = 54 and the ink covers 56 to
    // 136 of 192.
    cairo_move_to(cr, (width - extents.width) / 2 - extents.x_bearing, height / 2.0 + extents.height / 2);
    cairo_show_text(cr, label.c_str());
    cairo_destroy(cr);
    const bool ok = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

// WAV numbers are little-endian: the low byte goes first, whatever the byte order of the machine
// that builds.
void put16(std::ofstream& out, std::uint16_t v) { out.put(static_cast<char>(v & 0xff)).put(static_cast<char>(v >> 8)); }
void put32(std::ofstream& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xffff));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

// A 16-bit mono PCM WAV of the notes (Hz, 0 for a rest), each `noteSeconds` long.
bool writeTune(const std::filesystem::path& file, const std::vector<double>& notes, double noteSeconds,
               double level) {
    constexpr std::uint32_t rate = 22050;
    // The fraction of a sample is dropped: 0.25 s at 22050 Hz is 5512.5, so each note gets 5512
    // samples.
    const auto perNote = static_cast<std::size_t>(noteSeconds * rate);
    std::vector<std::int16_t> samples;
    for (double hz : notes)
        for (std::size_t i = 0; i < perNote; ++i) {
            // A short attack and release per note, so notes and the loop's seam do not click.
            const double t = static_cast<double>(i) / rate;
            // The gain climbs from 0 to 1 in the first 10 ms and falls back in the last 20 ms. In
            // a 0.25 s note it is 0.5 at 0.005 s and again at 0.24 s.
            const double edge = std::min({1.0, t / 0.01, (noteSeconds - t) / 0.02});
            const double value = hz > 0 ? std::sin(2 * kPi * hz * t) * level * std::max(edge, 0.0) : 0.0;
            // `level` must not go above 1, or the product would leave the 16-bit range.
            samples.push_back(static_cast<std::int16_t>(value * 32767));
        }
    std::ofstream out(file, std::ios::binary);
    // Two bytes a sample: eight notes of 5512 samples make 88192 bytes.
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    // The RIFF size counts what follows this field: 36 bytes of headers, then the samples.
    put32(out, 36 + bytes);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, 1);  // mono
    put32(out, rate);
    // Bytes per second, then bytes per sample frame, then bits per sample; all three must agree
    // with 16-bit mono.
    put32(out, rate * 2);
    put16(out, 2);
    put16(out, 16);
    out.write("data", 4);
    put32(out, bytes);
    for (auto s : samples) put16(out, static_cast<std::uint16_t>(s));
    // A stream stays failed once an operation on it failed, so this one test also covers the
    // opening of the file.
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: mirlo_desktop_assets OUTPUT_DIR\n", stderr);
        return 2;
    }
    const std::filesystem::path root = argv[1];
    // Directories that exist already are no error; a failure to make one throws and ends the
    // program.
    std::filesystem::create_directories(root / "sprites");
    std::filesystem::create_directories(root / "sounds");
    bool ok = true;
    for (int n = 1; n <= 5; ++n) {
        // `&=` does not short-circuit, so one failed file still lets the others be made.
        ok &= drawSprite(root / "sprites" / ("footer_en_" + std::to_string(n) + ".png"), n, true);
        ok &= drawSprite(root / "sprites" / ("footer_di_" + std::to_string(n) + ".png"), n, false);
    }
    // Frequencies of one octave in Hz; doubling goes up an octave, so D * 2 is 587.32.
    const double C = 261.63, D = 293.66, E = 329.63, F = 349.23, G = 392.0, A = 440.0, B = 493.88;
    ok &= writeTune(root / "sounds" / "bgm_title.wav", {C, E, G, E, F, A, G, 0}, 0.25, 0.3);
    ok &= writeTune(root / "sounds" / "bgm_main.wav", {G, B, D * 2, B, A, C * 2, B, 0}, 0.25, 0.3);
    ok &= writeTune(root / "sounds" / "bgm_shop.wav", {E, G, A, G, E, D, C, 0}, 0.2, 0.3);
    ok &= writeTune(root / "sounds" / "bgm_battle.wav", {A, A, C * 2, A, G, G, E, 0}, 0.15, 0.3);
    ok &= writeTune(root / "sounds" / "se_tap.wav", {C * 4}, 0.08, 0.5);
    if (!ok) {
        std::fputs("mirlo_desktop_assets: could not write every file\n", stderr);
        return 1;
    }
    return 0;
}
