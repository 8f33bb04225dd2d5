#pragma once

#include "DisplayCore/DisplayRequest.h"
#include "LinkFraming/AppKeyEdit.h"
#include "TabletProtocol/KeyChord.h"
#include "VelloxLink/LinkCoach.h"
#include "VelloxReceiver/Values/ReceiverDiagnostic.h"
#include "VelloxReceiver/Values/ReceiverEndpoint.h"
#include "VelloxReceiver/Values/ReceiverStatus.h"

#include <string>
#include <variant>

namespace vellox::receiver {

// What the receiver tells the app about Display mode.
struct DisplayLinkEvent {
    // A decoded request, and whether it may be served (trusted, running, may control the pen).
    struct Request {
        display::DisplayRequest request;
        DisplayEndpoint endpoint;
        bool allowed = false;
        bool operator==(const Request&) const = default;
    };
    struct SourcesRequested {
        DisplayEndpoint endpoint;
        bool operator==(const SourcesRequested&) const = default;
    };
    // The endpoint's link went away.
    struct Closed {
        DisplayEndpoint endpoint;
        bool operator==(const Closed&) const = default;
    };
    // A stroke began at this global display point while the shown window was not in front.
    struct WindowNotFront {
        double x = 0;
        double y = 0;
        bool operator==(const WindowNotFront&) const = default;
    };

    std::variant<Request, SourcesRequested, Closed, WindowNotFront> value;
    bool operator==(const DisplayLinkEvent&) const = default;
};

// What the receiver raises through its one event callback, on its queue.
struct ReceiverEvent {
    struct Log {
        ReceiverLogLevel level = ReceiverLogLevel::info;
        std::string text;  // private: may name an iPad
        bool operator==(const Log&) const = default;
    };
    struct Status {
        ReceiverStatus status;
        bool operator==(const Status&) const = default;
    };
    struct OpenApp {
        std::string bundleID;
        bool operator==(const OpenApp&) const = default;
    };
    struct RunShortcut {
        std::string name;
        bool operator==(const RunShortcut&) const = default;
    };
    struct Diagnostic {
        ReceiverDiagnostic diagnostic;  // public text
        bool operator==(const Diagnostic&) const = default;
    };
    struct Display {
        DisplayLinkEvent event;
        bool operator==(const Display&) const = default;
    };
    struct AppKeyEdit {
        framing::AppKeyEdit edit;
        ReceiverPeer from;
        bool operator==(const AppKeyEdit&) const = default;
    };
    struct AppIconRequested {
        std::string bundleID;
        ReceiverPeer from;
        bool operator==(const AppIconRequested&) const = default;
    };
    struct KeyChordRefused {
        protocol::KeyChord chord;
        bool operator==(const KeyChordRefused&) const = default;
    };
    struct Coaching {
        link::LinkCoaching coaching;
        bool operator==(const Coaching&) const = default;
    };

    std::variant<Log, Status, OpenApp, RunShortcut, Diagnostic, Display, AppKeyEdit,
                 AppIconRequested, KeyChordRefused, Coaching>
        value;

    bool operator==(const ReceiverEvent&) const = default;
};

}  // namespace vellox::receiver
