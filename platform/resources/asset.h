#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform_export.h"

namespace platform {

// A packaged or bundled asset. Concrete types carry `kTypeName`, the full
// name by which a failed typed load reports the type it asked for.
class VELDER_PLATFORM_EXPORT Asset {
public:
    explicit Asset(std::string name) : name_(std::move(name)) {}
    virtual ~Asset() = default;
    Asset(const Asset&) = delete;
    Asset& operator=(const Asset&) = delete;

    const std::string& Name() const { return name_; }
    virtual std::string_view TypeName() const = 0;

private:
    std::string name_;
};

// Text or data shipped with the app (.txt, .json, .xml, .csv, .bytes).
class VELDER_PLATFORM_EXPORT TextAsset final : public Asset {
public:
    static constexpr std::string_view kTypeName = "platform.TextAsset";
    TextAsset(std::string name, std::vector<std::uint8_t> bytes) : Asset(std::move(name)), bytes_(std::move(bytes)) {}
    std::string_view TypeName() const override { return kTypeName; }

    std::string Text() const { return std::string(bytes_.begin(), bytes_.end()); }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// An encoded sound (.wav, .ogg); decoding is the audio back end's business.
class VELDER_PLATFORM_EXPORT AudioAsset final : public Asset {
public:
    static constexpr std::string_view kTypeName = "platform.AudioAsset";
    AudioAsset(std::string name, std::vector<std::uint8_t> data) : Asset(std::move(name)), data_(std::move(data)) {}
    std::string_view TypeName() const override { return kTypeName; }
    const std::vector<std::uint8_t>& Data() const { return data_; }

private:
    std::vector<std::uint8_t> data_;
};

}  // namespace platform
