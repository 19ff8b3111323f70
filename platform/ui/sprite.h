#pragma once

#include <memory>
#include <string>
#include <utility>

namespace platform {

// A picture an image can show. Sprites are compared by identity, never by
// content: two sprites made from the same picture and name are different
// sprites. The name only serves logs and the headless driver.
class Sprite {
public:
    static std::shared_ptr<const Sprite> Create(std::string name) {
        return std::shared_ptr<const Sprite>(new Sprite(std::move(name)));
    }

    const std::string& Name() const { return name_; }

    Sprite(const Sprite&) = delete;
    Sprite& operator=(const Sprite&) = delete;

private:
    explicit Sprite(std::string name) : name_(std::move(name)) {}
    std::string name_;
};

using SpriteRef = std::shared_ptr<const Sprite>;

}  // namespace platform
