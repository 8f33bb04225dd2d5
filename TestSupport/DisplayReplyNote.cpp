/*
 * Turns the computer's Display-mode answers into text for a person. `displayReplyNote` tells the
 * two kinds of message apart by their leading match, decodes the one it has and formats it; bytes
 * that match but do not decode give nothing, just as foreign bytes do.
 */
#include "TestSupport/DisplayReplyNote.h"

#include "DisplayCore/DisplayReply.h"
#include "DisplayCore/DisplaySourcesPage.h"

#include <array>
#include <string_view>

namespace vellox::ipadsim {

// As the iPad's user reads it.
std::string_view displayStopWords(display::DisplayStopReason reason) {
    // Indexed by the reason's numeric value, so the order must follow the enum: value 11 gives
    // "Display mode is not allowed here". More texts than displayStopReasonCount would not
    // compile; fewer would leave the last reasons with empty words, which read like no reason.
    static constexpr std::array<std::string_view, display::displayStopReasonCount> words = {
        "",
        "the iPad stopped it",
        "the link went away",
        "the computer is asleep",
        "the computer's screen is locked",
        "the computer's session is switched away",
        "screen capture was no longer allowed",
        "capturing the screen failed",
        "the video encoder failed",
        "the video stream failed",
        "the display changed",
        "Display mode is not allowed here",
        "another iPad took over Display mode",
        "screen capture has not been allowed yet",
        "screen capture was refused",
        "the computer stopped it",
        "paused on the computer",
        "the display or window is gone",
        "the window is hidden",
        "input is paused on the computer",
        "Extend is not available on this computer",
        "the shown window is not in front",
    };
    const auto index = static_cast<std::size_t>(reason);
    // A value beyond the table gets a text of its own instead of reading past the end.
    return index < words.size() ? words[index] : "an unknown reason";
}

namespace {

// "  display 3 "HDMI-1" 1920x1080, main: display display 3"
std::string sourceLine(const display::DisplaySourceEntry& entry) {
    const display::DisplaySource& source = entry.source();
    using Case = display::DisplaySource::Case;
    // Each case has to set both strings, or the line would lack its label or its command. The main
    // display and a new screen are asked for without an id.
    std::string what;
    std::string command;
    switch (source.which()) {
    case Case::display:
        what = "display " + std::to_string(source.id());
        command = "display display " + std::to_string(source.id());
        break;
    case Case::window:
        what = "window " + std::to_string(source.id());
        command = "display window " + std::to_string(source.id());
        break;
    case Case::mainDisplay:
        what = "main display";
        command = "display main";
        break;
    case Case::virtualDisplay:
        what = "a new screen";
        command = "display extend";
        break;
    }
    std::string line = "  " + what + " \"" + entry.name() + "\" " + std::to_string(entry.width()) +
                       "x" + std::to_string(entry.height());
    if (entry.isMain()) line += ", main";
    return line + ": " + command;
}

std::optional<std::string> sourcesNote(std::span<const uint8_t> bytes) {
    const auto page = display::DisplaySourcesPage::decode(bytes);
    if (!page) return std::nullopt;
    // The page index counts from zero, so index 0 of 2 reads "page 1 of 2".
    std::string note = "the computer's sources, page " + std::to_string(page->index() + 1) +
                       " of " + std::to_string(page->count());
    if (page->entries().empty()) note += ": none";
    for (const auto& entry : page->entries()) {
        note += '\n';
        note += sourceLine(entry);
    }
    return note;
}

}  // namespace

std::optional<std::string> displayReplyNote(std::span<const uint8_t> bytes) {
    // A sources page is tried first and decides the result alone, even when it fails to decode.
    if (display::DisplaySourcesPage::matches(bytes)) return sourcesNote(bytes);
    if (!display::DisplayReply::matches(bytes)) return std::nullopt;
    const auto reply = display::DisplayReply::decode(bytes);
    if (!reply) return std::nullopt;
    using State = display::DisplayReply::State;
    // Every state other than the three tested here reads as "stopped".
    const char* state = reply->state() == State::starting           ? "starting"
                        : reply->state() == State::streaming        ? "streaming"
                        : reply->state() == State::permissionNeeded ? "permission needed"
                                                                    : "stopped";
    std::string note = std::string("display ") + state + " (session " +
                       std::to_string(reply->session()) + ", video " +
                       std::to_string(reply->video().width) + "x" +
                       std::to_string(reply->video().height) + ")";
    const std::string_view why = displayStopWords(reply->reason());
    // Without a reason the note ends at the bracket, as in "display streaming (session 4, video
    // 1920x1080)".
    if (!why.empty()) note += ": " + std::string(why);
    return note;
}

}  // namespace vellox::ipadsim
