#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellox::display {

// The video link's states as the Display-mode log writes them ("state" of a link line).
enum class LinkLogState : uint8_t {
    streamOpen,
    ipadHello,
    captureStarted,
    captureStopped,
    disconnected,
    connectFailed,
    fatal,
};
inline constexpr std::array<LinkLogState, 7> allLinkLogStates = {
    LinkLogState::streamOpen,     LinkLogState::ipadHello,    LinkLogState::captureStarted,
    LinkLogState::captureStopped, LinkLogState::disconnected, LinkLogState::connectFailed,
    LinkLogState::fatal,
};
std::string_view rawValue(LinkLogState state);
std::optional<LinkLogState> linkLogStateFromRaw(std::string_view raw);

// The detail of a link line, and why a streamer ended.
enum class LinkLogCode : uint8_t {
    usb,
    wifi,
    simulator,
    stopped,
    ipadClosed,
    readFailed,
    writeFailed,
    incompatibleVersion,
    controlLaneFull,
    protocolError,
    badProof,
    badSeal,
    helloTimeout,
    silence,
    noDevice,
    usbmuxd,
    refused,
    socket,
    connectError,
    targetGone,
    notPermitted,
    captureFailed,
    encoderStart,
    sckStopped,
    routeRefused,
    permissionRevoked,
    userStopped,
};
inline constexpr std::size_t linkLogCodeCount = 27;
std::string_view rawValue(LinkLogCode code);
std::optional<LinkLogCode> linkLogCodeFromRaw(std::string_view raw);
// Every code in declaration order.
const std::array<LinkLogCode, linkLogCodeCount>& allLinkLogCodes();
// The code of a capture or connect error; any other error is captureFailed.
LinkLogCode linkLogCodeForError(const std::exception& error);

// Where a session's Display-mode log goes when logging is on:
// <state folder>/vellox/logs/display-<UTC time, ":" as "-">.jsonl, the state folder being
// $XDG_STATE_HOME, else ~/.local/state. Nothing when neither can be found.
std::optional<std::filesystem::path> displayLogLocation(uint64_t unixSeconds);
// "2026-12-14T09:05:01Z".
std::string iso8601(uint64_t unixSeconds);

// One JSON-lines file, appended to. Every file error is silent: a file that cannot be made or
// opened means no log, and streaming goes on. Used from the streamer's queue only.
class LinkLogFile {
public:
    LinkLogFile() = default;
    ~LinkLogFile() { close(); }
    LinkLogFile(const LinkLogFile&) = delete;
    LinkLogFile& operator=(const LinkLogFile&) = delete;

    // Makes missing folders, then opens for appending. Does nothing without a location.
    void open(const std::optional<std::filesystem::path>& location);
    bool isOpen() const { return file != nullptr; }
    // One object text, which must begin with "{": written as {"time":"…",<rest of it>.
    void write(std::string_view object, uint64_t unixSeconds);
    // {"event":"link","state":…[,"detail":…]}
    void writeLink(LinkLogState state, std::optional<LinkLogCode> code, uint64_t unixSeconds);
    void close();

    static std::string linkObject(LinkLogState state, std::optional<LinkLogCode> code);

private:
    std::FILE* file = nullptr;
};

}  // namespace vellox::display
