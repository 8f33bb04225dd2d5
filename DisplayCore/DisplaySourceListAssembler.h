#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "DisplayCore/DisplaySourceEntry.h"

namespace vellox::display {

// Puts the pages of the Mac's source lists back together on the iPad. Newer lists (by id) replace
// older ones; a delivered list is never thrown away because of a bad or stale page.
class DisplaySourceListAssembler {
public:
    struct Gathering {
        uint32_t id = 0;
        int count = 0;
        std::map<int, std::vector<DisplaySourceEntry>> pages;
    };

    // True when this page completed a list, which is then in list() and listID().
    bool add(uint32_t listID, int index, int count, const std::vector<DisplaySourceEntry>& entries);

    const std::optional<std::vector<DisplaySourceEntry>>& list() const { return list_; }
    std::optional<uint32_t> listID() const { return listID_; }
    const std::optional<Gathering>& gathering() const { return gathering_; }

private:
    std::optional<std::vector<DisplaySourceEntry>> list_;
    std::optional<uint32_t> listID_;
    std::optional<Gathering> gathering_;
};

}  // namespace vellox::display
