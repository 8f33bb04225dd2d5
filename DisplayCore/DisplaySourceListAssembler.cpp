#include "DisplayCore/DisplaySourceListAssembler.h"

#include "DisplayCore/DisplaySourcesPage.h"

namespace vellox::display {

bool DisplaySourceListAssembler::add(uint32_t listID, int index, int count,
                                     const std::vector<DisplaySourceEntry>& entries) {
    // Pages come validated from the reader; a page that is not (an index past its count) could
    // never complete a list and would break the join, so it is turned away here as well.
    if (count < 1 || count > DisplaySourcesPage::maxPages || index < 0 || index >= count)
        return false;
    if (list_ && listID_ == listID) return false;
    const bool older = listID_ && listID < *listID_;
    if (gathering_) {
        if (listID != gathering_->id) {
            if (listID < gathering_->id || older) return false;
            gathering_ = Gathering{listID, count, {}};
        } else if (count != gathering_->count || gathering_->pages.contains(index)) {
            return false;
        }
    } else {
        if (older) return false;
        gathering_ = Gathering{listID, count, {}};
    }
    gathering_->pages[index] = entries;
    if (static_cast<int>(gathering_->pages.size()) < gathering_->count) return false;
    std::vector<DisplaySourceEntry> joined;
    for (auto& [pageIndex, pageEntries] : gathering_->pages)
        joined.insert(joined.end(), pageEntries.begin(), pageEntries.end());
    list_ = std::move(joined);
    listID_ = gathering_->id;
    gathering_.reset();
    return true;
}

}  // namespace vellox::display
