/*
 * Splits an announced version value into identity and version pairs in one pass over the commas.
 */
#include "framework/asset_bundles/list/resversion.h"

namespace VelderFramework {

std::vector<std::pair<std::string, std::string>> ReadResourceVersions(std::string_view value) {
    std::vector<std::pair<std::string, std::string>> items;
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t end = value.find(',', start);
        if (end == std::string_view::npos) end = value.size();
        const std::string_view item = value.substr(start, end - start);
        const std::size_t colon = item.find(':');
        if (colon != std::string_view::npos && colon > 0)
            items.emplace_back(std::string(item.substr(0, colon)), std::string(item.substr(colon + 1)));
        // After the last item start becomes size() + 1, which ends the loop. "a:1,,b:2" gives two
        // pairs; the empty middle item is skipped.
        start = end + 1;
    }
    return items;
}

}  // namespace VelderFramework
