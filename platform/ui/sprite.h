#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/platform_export.h"
#include "platform/ui/bitmap.h"

namespace platform {

// A picture an image can show. Sprites are compared by identity, never by
// content: two sprites made from the same picture and name are different
// sprites. The name only serves logs and the headless driver. A sprite made
// from decoded pixels carries them; a packaged one may carry none.
class VELDER_PLATFORM_EXPORT Sprite {
public:
    static std::shared_ptr<const Sprite> Create(std::string name, Bitmap pixels = {}) {
        return std::shared_ptr<const Sprite>(new Sprite(std::move(name), std::move(pixels)));
    }

    const std::string& Name() const { return name_; }
    const Bitmap& Pixels() const { return pixels_; }

    Sprite(const Sprite&) = delete;
    Sprite& operator=(const Sprite&) = delete;

private:
    Sprite(std::string name, Bitmap pixels) : name_(std::move(name)), pixels_(std::move(pixels)) {}
    std::string name_;
    Bitmap pixels_;
};

using SpriteRef = std::shared_ptr<const Sprite>;

}  // namespace platform
