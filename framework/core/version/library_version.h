#pragma once

#include <string>
#include <string_view>

#include "framework/framework_export.h"

namespace VelderFramework {

/// Which Velder a program runs on: the version of the framework library and
/// the source revision it was built from, as the build manifest records them.
struct VELDER_FRAMEWORK_EXPORT LibraryVersionInfo {
    /// The library's version, "MAJOR.MINOR.PATCH" (e.g. "0.1.0").
    std::string_view version;
    /// The full source revision (a 40-digit commit id), or "unknown" when the
    /// library was built outside a checkout.
    std::string_view revision;

    /// "Velder 0.1.0 (revision 0123456789ab)": one line a game can log; the
    /// revision is cut to 12 digits and left out when unknown.
    std::string Description() const;
};

/// The version of the Velder library this program is linked with, fixed when
/// the library was built (a game linked shared gets the installed library's).
/// Callable at any time, before EntryPoint too, from any thread.
VELDER_FRAMEWORK_EXPORT LibraryVersionInfo LibraryVersion();

}  // namespace VelderFramework
