/*
 * Joins the pages of one installed-app list. push decodes a page, drops what is held if the page
 * belongs to another list, files the apps by page index and answers Incomplete until all pages are
 * held. It then rebuilds the list and yields it only if it passes the final checks.
 */
#include "LinkFraming/InstalledAppsCollector.h"

#include "LinkFraming/InstalledAppsPage.h"

namespace vellox::framing {

InstalledAppsCollector::Outcome InstalledAppsCollector::push(std::span<const uint8_t> message) {
    auto page = InstalledAppsPage::decode(message);
    if (!page) return Rejected{};
    if (page->revision != revision_ || page->count != count_ || page->total != total_) {
        pages_.clear();
        apps_ = 0;
        revision_ = page->revision;
        count_ = page->count;
        total_ = page->total;
    }
    // A repeated page is ignored, so its apps are not counted twice.
    if (!pages_.contains(page->index)) {
        const auto added = static_cast<int64_t>(page->apps.size());
        if (apps_ + added > total_) {
            reset();
            return Rejected{};
        }
        apps_ += added;
        pages_.emplace(page->index, std::move(page->apps));
    }
    const auto held = static_cast<int64_t>(pages_.size());
    if (held < count_) return Incomplete{held, count_};

    std::vector<InstalledAppList::App> joined;
    joined.reserve(static_cast<std::size_t>(apps_));
    for (auto& [index, apps] : pages_) {
        joined.insert(joined.end(), std::make_move_iterator(apps.begin()),
                      std::make_move_iterator(apps.end()));
    }
    const uint32_t announced = revision_;
    const auto expected = static_cast<std::size_t>(total_);
    // Clearing before the checks means a refused list leaves nothing behind.
    reset();
    InstalledAppList list(joined);
    // Comparing with joined shows that the constructor dropped or clipped nothing. An id that
    // appears on two pages, for example, is kept once, so the lists differ and the run is refused.
    if (joined.size() != expected || list.apps() != joined || list.revision() != announced) {
        return Rejected{};
    }
    return Complete{std::move(list), announced};
}

void InstalledAppsCollector::reset() {
    revision_ = 0;
    count_ = 0;
    total_ = 0;
    pages_.clear();
    apps_ = 0;
}

}  // namespace vellox::framing
