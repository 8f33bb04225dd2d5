/*
 * Answers the receiver's questions about displays, held input, scrolling and host name. Displays
 * move in two steps: a reading that may block yields a closure, and running that closure replaces
 * the kept list the display answers come from. Held input comes from a road when one is set,
 * otherwise from a reader thread with a bounded wait.
 */
#include "ReceiverLinux/LinuxReceiverDesktop.h"

#include "PenInputCore/CoreGraphicsAdapterError.h"
#include "PenInputLinux/MainDisplay.h"
#include "PenInputLinux/SystemInputState.h"

#include <unistd.h>

#include <utility>

namespace vellox::receiver {

// The first reading happens in the initializer list, so displays_ must stay declared before
// taken_. Without a held input reader no thread is made.
LinuxReceiverDesktop::LinuxReceiverDesktop(DisplayList displays, HeldInputReader heldInput,
                                           NaturalScrolling naturalScrolling)
    : displays_(std::move(displays)), taken_(displays_()),
      heldInput_(heldInput ? std::make_shared<HeldInputReader>(std::move(heldInput)) : nullptr),
      naturalScrolling_(std::move(naturalScrolling)),
      // The receiver's queue waits on it: it runs at the pen's priority, as that queue does.
      reader_(heldInput_ ? std::make_unique<probe::PostingThread>("vellox.heldread") : nullptr) {}

std::shared_ptr<LinuxReceiverDesktop> LinuxReceiverDesktop::system() {
    // The X connection for held input opens on first use, and again after a failed open.
    auto input = std::make_shared<std::unique_ptr<probe::SystemInputState>>();
    // The connection sits behind a shared pointer because std::function copies its callable: all
    // copies then use one connection. While it cannot be opened, nothing counts as held.
    return std::make_shared<LinuxReceiverDesktop>([] { return probe::MainDisplay::allDisplays(); },
                                                  [input] {
                                                      if (!*input)
                                                          *input = probe::SystemInputState::open();
                                                      return *input ? (*input)->heldInput()
                                                                    : probe::HeldInput{};
                                                  });
}

void LinuxReceiverDesktop::replaced() {
    // Makes the next takeUp hand the list on even if it equals the old one.
    unread_ = true;
    if (replaced_) replaced_();
}

std::function<void()> LinuxReceiverDesktop::readDisplaysAgain() {
    std::vector<mapping::MacDisplay> read = displays_();
    if (read.empty()) return {};
    // The closure holds a bare this, so the desktop must outlive it. taken_ is untouched until it
    // runs.
    return [this, read = std::move(read)]() mutable { takeUp(std::move(read)); };
}

void LinuxReceiverDesktop::takeUp(std::vector<mapping::MacDisplay> read) {
    const bool changed = read != taken_;
    taken_ = std::move(read);
    // Cleared on every take-up, outside the condition below, so a changed list also uses up the
    // mark and the next equal one is not handed on.
    const bool replacedBefore = std::exchange(unread_, false);
    if ((changed || replacedBefore) && takenUp_) takenUp_(taken_);
}

probe::DisplayRect LinuxReceiverDesktop::mainDisplay() {
    if (taken_.empty()) throw probe::CoreGraphicsAdapterError::displayUnavailable();
    const mapping::MapRect& f = taken_.front().frame;
    // A frame DisplayRect refuses is reported just like having no display, so callers meet one
    // kind of error.
    try {
        return probe::DisplayRect(f.x, f.y, f.width, f.height);
    } catch (const std::exception&) {
        throw probe::CoreGraphicsAdapterError::displayUnavailable();
    }
}

std::optional<mapping::MapRect> LinuxReceiverDesktop::allDisplays() {
    return mapping::MacDisplay::unionBounds(taken_);
}

void LinuxReceiverDesktop::setHeldInputRoad(HeldInputRoad read) {
    heldInputRoad_ = std::move(read);
    if (heldInputRoad_) reader_.reset();
}

std::optional<probe::HeldInput> LinuxReceiverDesktop::systemHeldInput() {
    if (heldInputRoad_) return heldInputRoad_();
    // With no reader the answer is "nothing held"; nullopt below means the state is unknown.
    if (!heldInput_) return probe::HeldInput{};
    // Reached when a road was set, which let the thread go, and was later replaced by an empty
    // one.
    if (!reader_) return std::nullopt;
    // Never waited on from a thread it runs below, nor while it still owes an answer.
    if (reader_->waiting() > 0 || reader_->runsBelowCaller()) return std::nullopt;
    // The closure shares ownership of the reader function, so it stays valid even if the wait is
    // given up first.
    return reader_->ask<probe::HeldInput>([read = heldInput_](auto) { return (*read)(); },
                                          answerWait);
}

bool LinuxReceiverDesktop::naturalScrolling() {
    return naturalScrolling_ ? naturalScrolling_() : true;
}

std::string LinuxReceiverDesktop::hostName() {
    // Zero-filled and offered one byte short, so the name stays terminated even when gethostname
    // cuts it at 255 characters.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace vellox::receiver
