#include "VelloxCompanionCore/PeerLabel.h"

#include "Platform/Unicode.h"

#include <array>

namespace vellox::companion::PeerLabel {

namespace {

constexpr std::string_view shownPrefix = "Stylora ";
constexpr std::array<std::string_view, 2> formerPrefixes = {"Vellox ", "Corvessa "};

}  // namespace

std::string shown(std::string_view advertised) {
    // Compared by character: a space followed by a combining mark is not the prefix's space.
    const auto clusters = platform::unicode::graphemeClusters(advertised);
    for (const auto prefix : formerPrefixes) {
        const std::size_t count = prefix.size();  // ASCII: one character per byte
        if (clusters.size() <= count) continue;
        bool matches = true;
        for (std::size_t i = 0; i < count && matches; ++i) {
            matches = clusters[i] == prefix.substr(i, 1);
        }
        if (matches) return std::string(shownPrefix) + std::string(advertised.substr(count));
    }
    return std::string(advertised);
}

}  // namespace vellox::companion::PeerLabel
