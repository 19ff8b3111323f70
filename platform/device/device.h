#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/platform_export.h"

namespace platform {

struct VELDER_PLATFORM_EXPORT Resolution {
    int width = 1080;
    int height = 1920;
    bool operator==(const Resolution&) const = default;
};

// Facts about the device the app runs on.
class VELDER_PLATFORM_EXPORT Device {
public:
    enum class Identifier { Kept, Absent };

    // The unique identifier is generated on first use and kept in
    // `platformDir`/"device_id", so it stays the same across runs. Tests can
    // configure a device without one.
    explicit Device(std::filesystem::path platformDir, Identifier identifier = Identifier::Kept);

    std::optional<std::string> UniqueIdentifier();
    Resolution DisplayResolution() const { return resolution_; }
    void SetDisplayResolution(Resolution resolution) { resolution_ = resolution; }

private:
    std::filesystem::path platformDir_;
    Identifier identifier_;
    std::optional<std::string> cached_;
    Resolution resolution_;
};

}  // namespace platform
