#pragma once

#include "LinkFraming/InstalledAppList.h"

#include <cstdint>
#include <map>
#include <span>
#include <variant>
#include <vector>

namespace vellox::framing {

// The iPad's side of the installed-app list: collects the pages of one list, in any order, and
// yields the list once every page is in, it holds exactly the announced apps, it is already
// sanitised and its revision matches. Holds at most one list in progress; a page of another list
// (revision, count or total differ) replaces what was held.
class InstalledAppsCollector {
public:
    struct Incomplete {
        int64_t received = 0;
        int64_t of = 0;
        bool operator==(const Incomplete&) const = default;
    };
    struct Complete {
        InstalledAppList list;
        uint32_t revision = 0;
        bool operator==(const Complete&) const = default;
    };
    struct Rejected {
        bool operator==(const Rejected&) const = default;
    };
    using Outcome = std::variant<Incomplete, Complete, Rejected>;

    // An unreadable page is rejected and changes nothing; a run that carries more apps than it
    // announced, or a completed list that fails its checks, is rejected and dropped whole.
    Outcome push(std::span<const uint8_t> message);
    bool isCollecting() const { return !pages_.empty(); }
    void reset();

    uint32_t revision() const { return revision_; }
    int64_t count() const { return count_; }
    int64_t total() const { return total_; }
    int64_t apps() const { return apps_; }

private:
    uint32_t revision_ = 0;
    int64_t count_ = 0;
    int64_t total_ = 0;
    std::map<uint16_t, std::vector<InstalledAppList::App>> pages_;
    int64_t apps_ = 0;
};

}  // namespace vellox::framing
