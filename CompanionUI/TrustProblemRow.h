#pragma once

#include "CompanionUI/MacRows.h"

#include <functional>
#include <string>

namespace vellox::companion {

class MacButton;

// Why pairing cannot work (a damaged identity or trusted-iPad list, a data folder that cannot be
// used), in words, with the way out the words name when it is a button: "Forget all iPads", which
// acts at once (none for a folder, which the user mends). The iPad page puts the button beside
// the text; the narrow menu panel under it.
class TrustProblemRow : public MacTitleRow {
public:
    TrustProblemRow(const std::string& problem, bool buttonBelow, std::function<void()> forgetAll,
                    QWidget* parent = nullptr);

    // Null when the words name no button.
    MacButton* forgetAllButton() const { return forgetAll_; }

private:
    MacButton* forgetAll_ = nullptr;
};

}  // namespace vellox::companion
