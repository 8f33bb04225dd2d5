#include "PenInputLinux/EventSinkChoice.h"

#include "PenInputLinux/KeyboardLayoutNames.h"
#include "PenInputLinux/LayoutTextTranslator.h"
#include "PenInputLinux/SystemInputState.h"
#include "PenInputLinux/UinputEventSink.h"
#include "PenInputLinux/XkbKeyboardReader.h"
#include "PenInputLinux/XtestEventSink.h"

namespace vellox::probe {

namespace {

// On an X11 session XTest types any character through the server's own keymap; elsewhere the
// uinput keyboard presses the keys of the session's layout. Says which in the note.
UinputEventSink::TextTyping textTyping(ProbeEventEncoder encoder, const EventBackendPlaces& places,
                                       std::string& note) {
    UinputEventSink::TextTyping typing;
    const bool x11 = KeyboardLayoutNames::sessionIsX11();
    if (x11) typing.through = XtestEventSink::open(encoder, places.xDisplay);
    if (typing.through) {
        note += " Typed text goes through XTest.";
        return typing;
    }
    // Xwayland too: it takes its keymap and group from the compositor. The group is read again
    // before each text, so a layout switched meanwhile is the one typed on.
    std::optional<KeyboardLayoutNames> names;
    if (std::shared_ptr<XkbKeyboardReader> keyboard = XkbKeyboardReader::open(places.xDisplay)) {
        names = keyboard->keymap();
        if (names) typing.currentLayout = [keyboard] { return keyboard->currentLayout(); };
    }
    if (!names) {
        names = KeyboardLayoutNames::discover(
            KeyboardLayoutPlaces{.xDisplay = places.xDisplay, .askXServer = false});
    }
    if (!names) {
        // Typing on a guessed layout would type other characters than asked: refuse instead.
        typing.unavailable = "the keyboard layout in use cannot be known (no X server answers "
                             "and the session names no single layout)";
        note += " Text cannot be typed: " + typing.unavailable + ".";
        return typing;
    }
    try {
        typing.layout = std::make_shared<const LayoutTextTranslator>(*names);
        note += " Typed text uses the keyboard layout " + names->description() + ".";
    } catch (const LayoutTypingError& error) {
        typing.unavailable = error.what();
        note += " Text cannot be typed: " + typing.unavailable + ".";
    }
    return typing;
}

}  // namespace

EventSinkChoice chooseEventSink(ProbeEventEncoder encoder,
                                std::span<const mapping::MacDisplay> displays,
                                const EventBackendPlaces& places) {
    EventSinkChoice choice;
    choice.backend = chooseEventBackend(places);
    if (choice.backend == EventBackend::uinput) {
        choice.note = "Posting through uinput: a virtual pen tablet with pressure and tilt.";
        auto typing = textTyping(encoder, places, choice.note);
        choice.sink =
            UinputEventSink::open(encoder, displays, places.uinputPath,
                                  SystemInputState::open(places.xDisplay), std::move(typing));
        return choice;
    }
    XConnection::Opening opening = XConnection::connect(places.xDisplay);
    if (const auto absence = xtestAbsence(opening))
        throw NoEventBackend(places.uinputPath, *absence);
    choice.sink = std::make_unique<XtestEventSink>(encoder, std::move(opening.connection));
    choice.sink->displaysChanged(displays);
    choice.note = "Posting through XTest: pen pressure and tilt are not carried, so drawing "
                  "programs see a mouse. For a real tablet give your user write access to " +
                  places.uinputPath + ".";
    // Xwayland's XTest reaches its own clients only; Wayland programs never see the pen.
    if (!KeyboardLayoutNames::sessionIsX11())
        choice.note += " On this Wayland session only X11 programs get the pen.";
    return choice;
}

}  // namespace vellox::probe
