#pragma once

#include "PenInputCore/PostingReach.h"

#include "PenInputLinux/XConnection.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vellox::probe {

// How input reaches the desktop. uinput makes real devices (pressure, tilt, proximity) that every
// desktop sees; XTest fakes pointer and keys on an X server and carries no pressure or tilt.
enum class EventBackend : uint8_t { uinput, xtest };

std::string_view name(EventBackend backend);

// Where to look for each backend; tests point these elsewhere.
struct EventBackendPlaces {
    std::string uinputPath = "/dev/uinput";
    std::string xDisplay;  // empty: $DISPLAY

    bool operator==(const EventBackendPlaces&) const = default;
};

// uinput when its file can be opened for writing, else XTest when an X server with the extension
// answers, else NoEventBackend.
EventBackend chooseEventBackend(const EventBackendPlaces& places = {});

bool uinputWritable(const std::string& path);
bool xtestAvailable(const std::string& xDisplay);

// Why XTest cannot post on an X display, as said to the user.
struct XtestAbsence {
    // "the X server on display :1 does not answer", "no X server answers on display :1", …
    std::string clause;
    // No X server there, or one without XTest: a desktop under X11 would post. Not so of a server
    // that is there and does not answer, runs as another user or cannot be used.
    bool x11Helps = false;
};
// Nothing when a server of this user's, or root's, answers with XTest ($DISPLAY when empty).
std::optional<XtestAbsence> xtestAbsence(const std::string& xDisplay);
std::optional<XtestAbsence> xtestAbsence(const XConnection::Opening& opening);

// Neither backend can post. The text says why XTest cannot, and what the user can do about it.
class NoEventBackend : public std::runtime_error {
public:
    NoEventBackend(const std::string& uinputPath, const XtestAbsence& xtest);
};

// Whether input can be posted at all. On this system both answers are the same question: can the
// chosen backend post. Neither check prompts the user.
struct PostingPermission {
    bool accessibilityTrusted = false;
    bool postEventAccess = false;

    static PostingPermission current(const EventBackendPlaces& places = {});

    bool operator==(const PostingPermission&) const = default;
};

// How far input posted now would reach, from what can post: uinput, else XTest (every program in
// an X11 session, only Xwayland's on Wayland), else nothing.
PostingReach postingReach(bool uinputWritable, bool xtestAnswers, bool x11Session);
PostingReach postingReach(const EventBackendPlaces& places = {});

}  // namespace vellox::probe
