/*
 * Turns a refused publish name into a message that quotes it, leaving the decision to
 * platform::IsBundlePublishName.
 */
#include "apps/bundle_tool/publish_names.h"

namespace bundle_tool {

std::string PublishNameProblem(std::string_view what, std::string_view name) {
    if (platform::IsBundlePublishName(name)) return {};
    return std::string(what) + " \"" + std::string(name) +
           "\" is not allowed: use 1 to 128 letters, digits, '.', '_' or '-', starting with a letter or digit";
}

}  // namespace bundle_tool
