/*
 * Fills a folder with synthetic PNG pictures, WAV sounds, JSON texts, scene files and level grids,
 * then returns the paths of the files found there. One generator is passed by reference through
 * all the writers, so each file's content depends on the draws made before it: adding, dropping or
 * moving a single draw changes what is generated afterwards. Pictures go row by row through
 * libpng, while the other formats are built whole in a string and handed to WriteBytes.
 */
#include "bench/bundle_formats/asset_mix.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

namespace bench_bundle_formats {
namespace {

namespace fs = std::filesystem;

// A 32-bit xorshift generator. The state must start non-zero, because zero shifted and xored stays
// zero for good.
struct Random {
    std::uint32_t state;
    std::uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // Gives 0 to n - 1, so n must be positive: Below(9) - 4, for example, lies between -4 and 4.
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }
};

// Creates the parent folders first, since an ofstream does not. The temporary stream is flushed
// and closed at the end of its statement, so the bytes are handed over before the return.
void WriteBytes(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// A picture as games have them: soft gradients, a few shapes, fine grain.
void WritePicture(const fs::path& file, int width, int height, Random& random) {
    fs::create_directories(file.parent_path());
    std::FILE* out = std::fopen(file.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, out);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // libpng wants the header before the first row, and then exactly `height` rows before
    // png_write_end.
    png_write_info(png, info);
    // For a width of 512 the radius falls between 40 and 209. The width must be at least 3, or
    // Below would get zero.
    const int cx = random.Below(width), cy = random.Below(height), radius = 40 + random.Below(width / 3);
    const int hue = random.Below(256);
    std::vector<png_byte> row(static_cast<std::size_t>(width) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool inside = (x - cx) * (x - cx) + (y - cy) * (y - cy) < radius * radius;
            // One draw for each pixel, shared by its three colours, so the grain changes
            // brightness rather than tint.
            const int grain = random.Below(9) - 4;
            png_byte* p = &row[static_cast<std::size_t>(x) * 4];
            // The clamp matters at the edges: x = 0 with a grain of -4 would otherwise wrap to 252
            // in the byte.
            p[0] = static_cast<png_byte>(std::clamp((inside ? 200 : x * 255 / width) + grain, 0, 255));
            p[1] = static_cast<png_byte>(std::clamp((inside ? hue : y * 255 / height) + grain, 0, 255));
            // The remainder makes the diagonal gradient start over: hue 200 at x = 300, y = 100
            // gives 300, which becomes 44.
            p[2] = static_cast<png_byte>(std::clamp((hue + x / 4 + y / 4) % 256 + grain, 0, 255));
            // Outside the circle, one diagonal in five of the 32-pixel tiles is fully transparent,
            // such as the tile at x = 160, y = 0. Its colours are still written.
            p[3] = static_cast<png_byte>(inside || (x / 32 + y / 32) % 5 != 0 ? 255 : 0);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
}

// Appends the low `bytes` bytes, lowest first, whatever the machine's own byte order: 44100 in
// four bytes becomes 44 AC 00 00.
void PutLe(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A sound: a few partials under an envelope, with a faint noise floor, as
// 16-bit stereo PCM at 44.1 kHz in a WAV file.
void WriteSound(const fs::path& file, double seconds, Random& random) {
    const std::uint32_t rate = 44100, frames = static_cast<std::uint32_t>(seconds * rate);
    std::string wav = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data header make 36, plus 4 bytes a frame. Three seconds give 132300 frames and a
    // size of 529236.
    PutLe(wav, 36 + frames * 4, 4);
    wav += "WAVEfmt ";
    PutLe(wav, 16, 4);
    PutLe(wav, 1, 2);
    PutLe(wav, 2, 2);
    PutLe(wav, rate, 4);
    PutLe(wav, rate * 4, 4);
    PutLe(wav, 4, 2);
    PutLe(wav, 16, 2);
    wav += "data";
    PutLe(wav, frames * 4, 4);
    const double base = 110.0 * (1 + random.Below(8));
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // The envelope starts over every half second, falling from 0.5 to about 0.18.
        const double envelope = std::exp(-2.0 * std::fmod(t, 0.5)) * 0.5;
        double v = 0;
        for (int k = 1; k <= 4; ++k) v += std::sin(2 * M_PI * base * k * t) / k;
        for (int channel = 0; channel < 2; ++channel) {
            const double noise = (random.Below(65) - 32) / 32768.0;
            // The partials can add up to slightly more than 1 even after the envelope, hence the
            // clamp; scaling by 32000 then stays within 16 bits.
            const auto sample = static_cast<std::int16_t>(std::clamp(v * envelope * (channel ? 0.8 : 1.0) + noise, -1.0, 1.0) * 32000);
            PutLe(wav, static_cast<std::uint16_t>(sample), 2);
        }
    }
    WriteBytes(file, wav);
}

const char* const kWords[] = {"the", "dragon", "sleeps", "under", "mountain", "gold", "quest", "hero", "shield",
                              "potion", "forest", "night", "castle", "gate", "opens", "when", "moon", "rises",
                              "collect", "three", "keys", "defeat", "guardian", "reward", "coins", "level"};

std::string Sentence(Random& random) {
    std::string text;
    const int words = 4 + random.Below(10);
    for (int i = 0; i < words; ++i) text += std::string(i ? " " : "") + kWords[random.Below(std::size(kWords))];
    return text + ".";
}

std::string LocalisedText(int entries, Random& random) {
    std::string json = "{\n";
    // The last entry gets no comma, which JSON would reject.
    for (int i = 0; i < entries; ++i)
        json += "  \"text_" + std::to_string(i) + "\": \"" + Sentence(random) + "\"" + (i + 1 < entries ? ",\n" : "\n");
    return json + "}\n";
}

std::string LevelData(int cells, Random& random) {
    std::string json = "{\"cells\":[";
    // Cells run row by row in a grid 64 wide: cell 130 is x = 2, y = 2.
    for (int i = 0; i < cells; ++i)
        json += std::string(i ? "," : "") + "{\"x\":" + std::to_string(i % 64) + ",\"y\":" + std::to_string(i / 64) +
                ",\"tile\":" + std::to_string(random.Below(12)) + ",\"height\":" + std::to_string(random.Below(4)) + "}";
    return json + "]}\n";
}

std::string Scene(int objects, Random& random) {
    std::string text = "velder-scene 1\n";
    const char* const kinds[] = {"Enemy", "Tree", "Rock", "Coin", "Torch", "Door", "Chest"};
    // The index keeps names distinct when a kind comes up again.
    for (int i = 0; i < objects; ++i) text += "object " + std::string(kinds[random.Below(7)]) + "_" + std::to_string(i) + "\n";
    return text;
}

}  // namespace

std::vector<fs::path> WriteAssetMix(const fs::path& folder) {
    Random random{0x9e3779b9u};
    for (int i = 0; i < 6; ++i) WritePicture(folder / "ui" / ("picture_" + std::to_string(i) + ".png"), 512, 384, random);
    for (const char* language : {"en", "de", "fr", "ja"})
        WriteBytes(folder / "ui" / (std::string("text_") + language + ".json"), LocalisedText(3000, random));
    for (int i = 0; i < 4; ++i) WriteSound(folder / "audio" / ("sound_" + std::to_string(i) + ".wav"), 3.0, random);
    for (int i = 0; i < 8; ++i) {
        WriteBytes(folder / "levels" / ("level_" + std::to_string(i) + ".scene"), Scene(600, random));
        WriteBytes(folder / "levels" / ("level_" + std::to_string(i) + ".json"), LevelData(4096, random));
    }
    std::vector<fs::path> files;
    // The list comes from walking the folder, not from the writes above, so files already there
    // are included, in whatever order the iterator gives.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path());
    return files;
}

}  // namespace bench_bundle_formats
