#pragma once

#include "CompanionLinux/DataFolderProblem.h"
#include "CompanionLinux/InstanceLock.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vellox::app {

// Whether Qt is told to draw without a screen (offscreen, minimal), where no window is seen. Qt's
// -platform, when given, stands before QT_QPA_PLATFORM, as it does for Qt.
bool drawsWithoutScreen(const std::optional<std::string>& platformOption);

// Whether a window can be shown: an X server of this user's, or root's, answers on DISPLAY, or Qt
// draws without a screen (drawsWithoutScreen). Runs before Qt is made, so its own abort never
// happens, and before the X server is asked by anything else.
struct DisplayCheck {
    // Why no window could be shown (no DISPLAY; nothing there, or a server of another user, one
    // that does not answer, one that refuses the connection, or one whose setup cannot be used),
    // as one line; nothing when one can.
    std::optional<std::string> missing;
    // A termination signal came while the X server was asked, or came with a server that is not
    // there (as when a session ends): the program ends here, in silence, as a start ended before
    // it runs does.
    bool stopped = false;
};
DisplayCheck checkDisplay(const std::optional<std::string>& platformOption = {});

// Ends a start whose Qt could not make its platform (what was said on standard error meanwhile,
// Qt's words and the X library's, in `qtSaid`, Qt's fatal one last), after the caller let go of
// what the start held. Most often the X server went between
// checkDisplay and Qt's connection (a log-out, a server that crashed): the display is checked
// again, and one that is gone is said as checkDisplay says it, with status 1; one that answers
// leaves Qt's own words as the reason, with status 1 too. A termination signal meanwhile ends it
// in silence with status 0, as during the check. Never returns.
[[noreturn]] void endStartQtRefused(const std::optional<std::string>& platformOption,
                                    const std::string& qtSaid);
// Ends a start whose display went (a check that found it missing or stopped), after the caller let
// go of what the start held: the missing display said as checkDisplay says it, with status 1, or
// nothing with status 0 after a termination signal. Never returns.
[[noreturn]] void endStartWithoutDisplay(const DisplayCheck& check);

// What the program holds so that it runs once per user and alone on its data folder.
struct InstanceClaim {
    // Null when the lock could not be made (the program then runs without it).
    std::unique_ptr<companion::InstanceLock> instance;
    std::unique_ptr<companion::InstanceLock> receiver;
    // The receivers' stand-in for the data folder's lock file, held beside it or in its place.
    std::unique_ptr<companion::InstanceLock> receiverStandIn;
    std::filesystem::path socket;
    // When set, the program ends now with this status; its line is printed.
    std::optional<int> exitStatus;
    // With a failing status, why, as printed: the program says it in a window too.
    std::optional<std::string> failure;
    // A receiver (this program or the probe) that ended without releasing what it held.
    std::optional<companion::InstanceLock::Holder> crashed;
    // Set when the receiver lock could not be held: the receiver then does not run (another
    // could run beside it), and the program shows this as why it did not start. `dataFolder`
    // holds its parts when the data folder is what cannot be used; a folder that is there and
    // only cannot be written leaves the receiver running without the lock.
    std::optional<std::string> receiverUnavailable;
    std::optional<companion::DataFolderProblem> dataFolder;
};

// Takes the instance lock or, when another start holds it, asks that one to show its panel (and
// the claim says to exit 0); then takes the receiver lock of the data folder, refusing to run
// beside a tablet-probe that holds it, and running without a receiver when it cannot be held
// (with one on a data folder that cannot be written).
InstanceClaim claimInstance();

}  // namespace vellox::app
