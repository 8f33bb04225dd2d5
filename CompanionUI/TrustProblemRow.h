#pragma once

#include "CompanionUI/MacRows.h"

#include <functional>
#include <string>

namespace vellox::companion {

class MacButton;

// Why pairing cannot work (a damaged identity or trusted-iPad list), in words, with the one way
// out the words name: "Forget all iPads", which acts at once. The iPad page puts the button beside
// the text; the narrow menu panel under it.
class TrustProblemRow : public MacTitleRow {
public:
    TrustProblemRow(const std::string& problem, bool buttonBelow, std::function<void()> forgetAll,
                    QWidget* parent = nullptr);

    MacButton* forgetAllButton() const { return forgetAll_; }

private:
    MacButton* forgetAll_ = nullptr;
};

}  // namespace vellox::companion
