#pragma once

#include "PenInputCore/HeldInput.h"
#include "PenInputLinux/PostingThread.h"
#include "TabletMapping/MacDisplay.h"
#include "VelloxReceiver/ReceiverServices.h"

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace vellox::receiver {

// The desktop as the receiver needs it, over a list of displays (main display first, in global
// display points) and the held input the desktop reads. The system one asks the X server (or the
// configured layout without one); a tool may give its own lists. Called on the receiver's queue.
class LinuxReceiverDesktop final : public ReceiverDesktop {
public:
    using DisplayList = std::function<std::vector<mapping::MacDisplay>()>;
    using HeldInputReader = std::function<probe::HeldInput()>;
    using NaturalScrolling = std::function<bool()>;

    // naturalScrolling: none follows the fingers.
    LinuxReceiverDesktop(DisplayList displays, HeldInputReader heldInput,
                         NaturalScrolling naturalScrolling = {});

    // The X server's displays and the buttons and modifiers it reads as held.
    static std::shared_ptr<LinuxReceiverDesktop> system();

    probe::DisplayRect mainDisplay() override;
    std::optional<mapping::MapRect> allDisplays() override;
    // Read on a thread of its own ("vellox.heldread", at the pen's priority), waited for at most
    // `answerWait`: nothing when the desktop has not answered by then (an X server that stands
    // still), still owes an earlier answer, or the thread runs below the caller.
    std::optional<probe::HeldInput> systemHeldInput() override;
    bool naturalScrolling() override;
    std::string hostName() override;
    void setReplaced(std::function<void()> handler) override { replaced_ = std::move(handler); }
    // The sink under the receiver took up a new X server: the receiver is told, and the displays
    // it reads next are handed to `readAgain` (the sink posts by them from then on).
    void replaced();
    void setReadAgain(std::function<void(std::span<const mapping::MacDisplay>)> readAgain) {
        readAgain_ = std::move(readAgain);
    }

    // Well within what the Wi-Fi pen's samples may wait on the receiver's queue before they are
    // too late to draw.
    static constexpr std::chrono::milliseconds answerWait{20};

private:
    DisplayList displays_;
    std::shared_ptr<HeldInputReader> heldInput_;
    NaturalScrolling naturalScrolling_;
    std::function<void()> replaced_;
    std::function<void(std::span<const mapping::MacDisplay>)> readAgain_;
    bool unread_ = false;
    std::unique_ptr<probe::PostingThread> reader_;  // last: it ends before what it reads with
};

}  // namespace vellox::receiver
