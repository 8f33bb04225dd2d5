#include "PenInputLinux/EventBackend.h"

#include "PenInputLinux/KeyboardLayoutNames.h"
#include "PenInputLinux/XConnection.h"

#include <fcntl.h>
#include <grp.h>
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
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool xtestAvailable(const std::string& xDisplay) {
    auto connection = XConnection::open(xDisplay);
    return connection && connection->hasXTest();
}

EventBackend chooseEventBackend(const EventBackendPlaces& places) {
    if (uinputWritable(places.uinputPath)) return EventBackend::uinput;
    if (xtestAvailable(places.xDisplay)) return EventBackend::xtest;
    throw NoEventBackend(places.uinputPath);
}

namespace {

std::string noBackendText(const std::string& uinputPath) {
    std::string owner;
    struct stat info {};
    if (::stat(uinputPath.c_str(), &info) == 0) {
        if (const struct group* entry = ::getgrgid(info.st_gid)) owner = entry->gr_name;
    }
    std::string text = "Cannot post pen and key input: " + uinputPath +
                       " cannot be opened for writing and no X server with XTEST answers. ";
    if (!owner.empty() && owner != "root") {
        text += "Add your user to the group \"" + owner + "\" that owns " + uinputPath +
                " and log in again";
    } else {
        text += "Give your user write access to " + uinputPath +
                " (a udev rule for a group you are in) and log in again";
    }
    text += ", or run the desktop under X11.";
    return text;
}

}  // namespace

NoEventBackend::NoEventBackend(const std::string& uinputPath)
    : std::runtime_error(noBackendText(uinputPath)) {}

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
    const bool uinput = uinputWritable(places.uinputPath);
    return postingReach(uinput, !uinput && xtestAvailable(places.xDisplay),
                        KeyboardLayoutNames::sessionIsX11());
}

}  // namespace vellox::probe
