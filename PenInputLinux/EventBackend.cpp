/*
 * Decides whether input goes out through a uinput device file or through XTest on an X server, and
 * how far it would reach. The choice, the permission and the reach all rest on the same two
 * probes, uinputWritable and xtestAbsence, and uinput comes first. The probes run anew on each
 * call and keep nothing, so the answer follows changes in access rights or in the X server. When
 * both fail, the absence found supplies the reason in NoEventBackend's text.
 */
#include "PenInputLinux/EventBackend.h"

#include "PenInputLinux/KeyboardLayoutNames.h"
#include "PenInputLinux/XConnection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellox::probe {

std::string_view name(EventBackend backend) {
    switch (backend) {
    case EventBackend::uinput: return "uinput";
    case EventBackend::xtest: return "XTest";
    }
    return "unknown";
}

bool uinputWritable(const std::string& path) {
    // Open it the way device creation will; merely checking the mode bits misses ACLs and
    // read-only mounts.
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    // Opening the node creates no device, which takes further ioctls on the descriptor, so the
    // probe leaves nothing behind once it is closed.
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool xtestAvailable(const std::string& xDisplay) {
    return !xtestAbsence(xDisplay);
}

// Only looks at the opening: a caller such as chooseEventSink can test a connection here and then
// move that same one into its sink.
std::optional<XtestAbsence> xtestAbsence(const XConnection::Opening& opening) {
    if (opening.connection) {
        if (opening.connection->hasXTest()) return std::nullopt;
        return XtestAbsence{"the X server on display " + opening.name + " has no XTEST extension",
                            true};
    }
    return XtestAbsence{noServerClause(opening), opening.failure == XConnection::Failure::noServer};
}

std::optional<XtestAbsence> xtestAbsence(const std::string& xDisplay) {
    // The Opening is a temporary that ends with this statement; the result carries a text and a
    // flag, no connection.
    return xtestAbsence(XConnection::connect(xDisplay));
}

EventBackend chooseEventBackend(const EventBackendPlaces& places) {
    if (uinputWritable(places.uinputPath)) return EventBackend::uinput;
    const auto absence = xtestAbsence(places.xDisplay);
    if (!absence) return EventBackend::xtest;
    throw NoEventBackend(places.uinputPath, *absence);
}

namespace {

// The remedy is Stylora's udev rule, not a group: a group that owns the node (often "input")
// would give every program of the user every keyboard and mouse of the machine as well.
std::string noBackendText(const std::string& uinputPath, const XtestAbsence& xtest) {
    return "Cannot post pen and key input: " + uinputPath + " cannot be opened for writing and " +
           xtest.clause +
           ". Put Stylora's udev rule in place (Allow under Input access in Stylora's settings "
           "does it, and so does installing its package): it gives the user at the seat write "
           "access to " +
           uinputPath + " and to no other input device." +
           (xtest.x11Helps ? " Or run the desktop under X11." : "");
}

}  // namespace

NoEventBackend::NoEventBackend(const std::string& uinputPath, const XtestAbsence& xtest)
    : std::runtime_error(noBackendText(uinputPath, xtest)) {}

PostingPermission PostingPermission::current(const EventBackendPlaces& places) {
    bool canPost = uinputWritable(places.uinputPath) || xtestAvailable(places.xDisplay);
    return PostingPermission{canPost, canPost};
}

}  // namespace vellox::probe

namespace vellox::probe {

PostingReach postingReach(bool uinputWritable, bool xtestAnswers, bool x11Session) {
    if (uinputWritable) return PostingReach::full;
    if (!xtestAnswers) return PostingReach::none;
    return x11Session ? PostingReach::noPressure : PostingReach::x11ProgramsOnly;
}

PostingReach postingReach(const EventBackendPlaces& places) {
    // XTest is asked only when uinput is not writable. Passing false otherwise changes nothing,
    // because the overload above returns full before it looks at that argument.
    const bool uinput = uinputWritable(places.uinputPath);
    return postingReach(uinput, !uinput && xtestAvailable(places.xDisplay),
                        KeyboardLayoutNames::sessionIsX11());
}

}  // namespace vellox::probe
