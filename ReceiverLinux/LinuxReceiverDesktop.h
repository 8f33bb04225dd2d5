#pragma once

#include "PenInputCore/HeldInput.h"
#include "PenInputLinux/PostingThread.h"
#include "TabletMapping/MacDisplay.h"
#include "VelloxReceiver/ReceiverServices.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vellox::receiver {

// The desktop as the receiver needs it, over a list of displays (main display first, in global
// display points) and the held input the desktop reads. The system one asks the X server (or the
// configured layout without one); a tool may give its own lists.
//
// The displays are read where it is made (a program may wait on its desktop as it starts) and
// then only in readDisplaysAgain, on the receiver's display queue: the receiver's own queue
// answers from the displays last taken up and never waits on the desktop for them. Everything
// else is called on the receiver's queue.
class LinuxReceiverDesktop final : public ReceiverDesktop {
public:
    using DisplayList = std::function<std::vector<mapping::MacDisplay>()>;
    using HeldInputReader = std::function<probe::HeldInput()>;
    using HeldInputRoad = std::function<std::optional<probe::HeldInput>()>;
    using NaturalScrolling = std::function<bool()>;
    using TakenUp = std::function<void(std::span<const mapping::MacDisplay>)>;

    // naturalScrolling: none follows the fingers.
    LinuxReceiverDesktop(DisplayList displays, HeldInputReader heldInput,
                         NaturalScrolling naturalScrolling = {});

    // The X server's displays and the buttons and modifiers it reads as held.
    static std::shared_ptr<LinuxReceiverDesktop> system();

    // The displays taken up last (first, those read where it was made).
    const std::vector<mapping::MacDisplay>& displays() const { return taken_; }
    probe::DisplayRect mainDisplay() override;
    std::optional<mapping::MapRect> allDisplays() override;
    // A reading that found no display (no X server answers, or one that did not in time) keeps
    // the displays taken up before.
    std::function<void()> readDisplaysAgain() override;
    // Read on a thread of its own ("vellox.heldread", at the pen's priority), waited for at most
    // `answerWait`: nothing when the desktop has not answered by then (an X server that stands
    // still), still owes an earlier answer, or the thread runs below the caller. With a road of
    // its own, what that road answers.
    std::optional<probe::HeldInput> systemHeldInput() override;
    // Where the sink reads held input on a road of its own: systemHeldInput then answers what
    // `read` answers, called on the receiver's queue directly (it bounds its own wait and never
    // waits on a thread below its caller), and the thread above is let go. Set before the
    // receiver asks (as the program starts).
    void setHeldInputRoad(HeldInputRoad read);
    bool naturalScrolling() override;
    std::string hostName() override;
    void setReplaced(std::function<void()> handler) override { replaced_ = std::move(handler); }
    // The sink under the receiver took up a new X server: the receiver is told, and reads the
    // displays again. On the receiver's queue.
    void replaced();
    // Where the displays are handed once taken up, on the receiver's queue (the sink posts by
    // them from then on): each reading that differs from the one before, and the first after the
    // sink took up a new X server.
    void setTakenUp(TakenUp takenUp) { takenUp_ = std::move(takenUp); }

    // Well within what the Wi-Fi pen's samples may wait on the receiver's queue before they are
    // too late to draw.
    static constexpr std::chrono::milliseconds answerWait{20};

private:
    void takeUp(std::vector<mapping::MacDisplay> read);

    DisplayList displays_;
    std::vector<mapping::MacDisplay> taken_;
    std::shared_ptr<HeldInputReader> heldInput_;
    HeldInputRoad heldInputRoad_;
    NaturalScrolling naturalScrolling_;
    std::function<void()> replaced_;
    TakenUp takenUp_;
    bool unread_ = false;
    std::unique_ptr<probe::PostingThread> reader_;  // last: it ends before what it reads with
};

}  // namespace vellox::receiver
