#include "platform/markup/detail/image_decoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

namespace platform::markup::detail {

namespace {

bool LooksLikePng(std::span<const std::uint8_t> data) {
    static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The size test comes first, so memcmp never reads past a short input.
    return data.size() >= sizeof kSignature && std::memcmp(data.data(), kSignature, sizeof kSignature) == 0;
}

bool LooksLikeJpeg(std::span<const std::uint8_t> data) {
    return data.size() >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff;
}

bool SizeAllowed(unsigned long width, unsigned long height, std::uint64_t maxPixels) {
    return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
           std::uint64_t{width} * std::uint64_t{height} <= maxPixels;
}

std::optional<Bitmap> DecodePng(std::span<const std::uint8_t> data, std::uint64_t maxPixels) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return std::nullopt;
    if (!SizeAllowed(image.width, image.height, maxPixels)) {
        png_image_free(&image);
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGBA;
    Bitmap bitmap{static_cast<int>(image.width), static_cast<int>(image.height), {}};
    bitmap.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bitmap.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return bitmap;
}

// libjpeg reports errors by calling error_exit, which must not return: it
// jumps back to the decoding function. Only C frames and trivially
// destructible locals lie between the jump and its target.
struct JpegError {
    // Must stay the first member: OnJpegError casts the pointer to it back to the whole JpegError.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void OnJpegError(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    std::longjmp(error->jump, 1);
}

// Replaces libjpeg's default, which prints the message to standard error.
void SilenceJpegMessage(j_common_ptr) {}

bool DecodeJpegInto(std::span<const std::uint8_t> data, std::uint64_t maxPixels, Bitmap& bitmap) {
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = OnJpegError;
    error.manager.output_message = SilenceJpegMessage;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    // Past this the decoder would need a backing store, which it has not:
    // the picture then fails instead of growing the decoder's memory.
    info.mem->max_memory_to_use = kMaxJpegWorkBytes;
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK ||
        !SizeAllowed(info.image_width, info.image_height, maxPixels)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    bitmap.width = static_cast<int>(info.output_width);
    bitmap.height = static_cast<int>(info.output_height);
    const std::size_t stride = static_cast<std::size_t>(bitmap.width) * 4;
    // Sized before any row is read, so a jump out of the loop frees nothing.
    bitmap.rgba.resize(stride * static_cast<std::size_t>(bitmap.height));
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = bitmap.rgba.data() + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

std::optional<Bitmap> DecodeImage(std::span<const std::uint8_t> data, std::uint64_t maxPixels) {
    if (LooksLikePng(data)) return DecodePng(data, maxPixels);
    if (LooksLikeJpeg(data)) {
        Bitmap bitmap;
        if (DecodeJpegInto(data, maxPixels, bitmap)) return bitmap;
    }
    return std::nullopt;
}

}  // namespace platform::markup::detail
