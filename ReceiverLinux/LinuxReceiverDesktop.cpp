#include "ReceiverLinux/LinuxReceiverDesktop.h"

#include "PenInputCore/CoreGraphicsAdapterError.h"
#include "PenInputLinux/MainDisplay.h"
#include "PenInputLinux/SystemInputState.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace vellox::receiver {

LinuxReceiverDesktop::LinuxReceiverDesktop(DisplayList displays, HeldInputReader heldInput,
                                           NaturalScrolling naturalScrolling)
    : displays_(std::move(displays)),
      heldInput_(heldInput ? std::make_shared<HeldInputReader>(std::move(heldInput)) : nullptr),
      naturalScrolling_(std::move(naturalScrolling)),
      // The receiver's queue waits on it: it runs at the pen's priority, as that queue does.
      reader_(heldInput_ ? std::make_unique<probe::PostingThread>("vellox.heldread") : nullptr) {}

std::shared_ptr<LinuxReceiverDesktop> LinuxReceiverDesktop::system() {
    // The X connection for held input opens on first use, and again after a failed open.
    auto input = std::make_shared<std::unique_ptr<probe::SystemInputState>>();
    return std::make_shared<LinuxReceiverDesktop>([] { return probe::MainDisplay::allDisplays(); },
                                                  [input] {
                                                      if (!*input)
                                                          *input = probe::SystemInputState::open();
                                                      return *input ? (*input)->heldInput()
                                                                    : probe::HeldInput{};
                                                  });
}

void LinuxReceiverDesktop::replaced() {
    unread_ = true;
    if (replaced_) replaced_();
}

probe::DisplayRect LinuxReceiverDesktop::mainDisplay() {
    const auto displays = displays_();
    if (displays.empty()) throw probe::CoreGraphicsAdapterError::displayUnavailable();
    if (std::exchange(unread_, false) && readAgain_) readAgain_(displays);
    const mapping::MapRect& f = displays.front().frame;
    try {
        return probe::DisplayRect(f.x, f.y, f.width, f.height);
    } catch (const std::exception&) {
        throw probe::CoreGraphicsAdapterError::displayUnavailable();
    }
}

std::optional<mapping::MapRect> LinuxReceiverDesktop::allDisplays() {
    const auto displays = displays_();
    if (displays.empty()) return std::nullopt;
    double left = displays[0].frame.x, top = displays[0].frame.y;
    double right = left + displays[0].frame.width, bottom = top + displays[0].frame.height;
    for (const auto& display : displays) {
        left = std::min(left, display.frame.x);
        top = std::min(top, display.frame.y);
        right = std::max(right, display.frame.x + display.frame.width);
        bottom = std::max(bottom, display.frame.y + display.frame.height);
    }
    return mapping::MapRect::checked(left, top, right - left, bottom - top);
}

std::optional<probe::HeldInput> LinuxReceiverDesktop::systemHeldInput() {
    if (!heldInput_) return probe::HeldInput{};
    // Never waited on from a thread it runs below, nor while it still owes an answer.
    if (reader_->waiting() > 0 || reader_->runsBelowCaller()) return std::nullopt;
    return reader_->ask<probe::HeldInput>([read = heldInput_](auto) { return (*read)(); },
                                          answerWait);
}

bool LinuxReceiverDesktop::naturalScrolling() {
    return naturalScrolling_ ? naturalScrolling_() : true;
}

std::string LinuxReceiverDesktop::hostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace vellox::receiver
