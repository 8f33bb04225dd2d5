#pragma once

#include <cstdint>

namespace vellox::display {

// Paces ink-preview presents against the display refresh: at most two presents in hand, none
// after a flushed present in the same refresh; a refused present is owed to the next refresh.
class InkPresentPacing {
public:
    bool mayPresent() {
        if (!flushedThisRefresh_ && tokens_ > 0) return true;
        owed_ = true;
        return false;
    }

    // At each display refresh; true when a present should happen now.
    bool refresh(bool pending) {
        const bool previousFlushed = flushedThisRefresh_;
        newRefresh();
        return owed_ || (pending && !previousFlushed);
    }

    void newRefresh() {
        tokens_ = tokens_ + 1 < 2 ? tokens_ + 1 : 2;
        presentedThisRefresh_ = false;
        flushedThisRefresh_ = false;
    }

    void didPresent(bool done, bool flushed) {
        if (!done) {
            owed_ = true;
            return;
        }
        if (tokens_ > 0) --tokens_;
        presentedThisRefresh_ = true;
        if (flushed) flushedThisRefresh_ = true;
        owed_ = false;
    }

    void clearOwed() { owed_ = false; }

    int64_t tokens() const { return tokens_; }
    bool presentedThisRefresh() const { return presentedThisRefresh_; }
    bool flushedThisRefresh() const { return flushedThisRefresh_; }
    bool owed() const { return owed_; }

private:
    int64_t tokens_ = 2;
    bool presentedThisRefresh_ = false;
    bool flushedThisRefresh_ = false;
    bool owed_ = false;
};

}  // namespace vellox::display
