/*
 * Names the link's states and codes as log text and writes them as JSON lines. rawValue looks a
 * text up by enum position, and the FromRaw functions search the same tables, so both directions
 * agree. A session asks displayLogLocation for a path, hands it to LinkLogFile::open, and then
 * writes; writeLink builds its object with linkObject and passes it to write, which adds the time.
 * While no file is open, writes do nothing.
 */
#include "DisplayStream/LinkLog.h"

#include <cstdlib>
#include <ctime>

#include "DisplayCapture/FrameSource.h"
#include "DisplayStream/VideoConnector.h"

namespace vellox::display {

namespace {

// Indexed by the enum's value, so the order must be that of LinkLogState.
constexpr std::array<std::string_view, 7> stateTexts = {
    "stream_open",  "ipad_hello",     "capture_started", "capture_stopped",
    "disconnected", "connect_failed", "fatal",
};

// Indexed by the enum's value, so a new code needs its text at the same position and a higher
// linkLogCodeCount. A missing text would still compile and leave an empty string at the end of the
// table.
constexpr std::array<std::string_view, linkLogCodeCount> codeTexts = {
    "usb",
    "wifi",
    "simulator",
    "stopped",
    "ipad_closed",
    "read_failed",
    "write_failed",
    "incompatible_version",
    "control_lane_full",
    "protocol_error",
    "bad_proof",
    "bad_seal",
    "hello_timeout",
    "silence",
    "no_device",
    "usbmuxd",
    "refused",
    "socket",
    "connect_error",
    "target_gone",
    "not_permitted",
    "capture_failed",
    "encoder_start",
    "sck_stopped",
    "route_refused",
    "permission_revoked",
    "user_stopped",
};

}  // namespace

std::string_view rawValue(LinkLogState state) {
    return stateTexts[static_cast<std::size_t>(state)];
}

std::optional<LinkLogState> linkLogStateFromRaw(std::string_view raw) {
    for (LinkLogState state : allLinkLogStates)
        if (rawValue(state) == raw) return state;
    return std::nullopt;
}

std::string_view rawValue(LinkLogCode code) {
    return codeTexts[static_cast<std::size_t>(code)];
}

const std::array<LinkLogCode, linkLogCodeCount>& allLinkLogCodes() {
    // Built on the first call and kept, so the returned reference stays valid. The cast relies on
    // the codes being numbered from 0 without gaps.
    static const auto all = [] {
        std::array<LinkLogCode, linkLogCodeCount> codes{};
        for (std::size_t i = 0; i < linkLogCodeCount; ++i)
            codes[i] = static_cast<LinkLogCode>(i);
        return codes;
    }();
    return all;
}

std::optional<LinkLogCode> linkLogCodeFromRaw(std::string_view raw) {
    for (LinkLogCode code : allLinkLogCodes())
        if (rawValue(code) == raw) return code;
    return std::nullopt;
}

// The error's dynamic type picks the switch, so callers must pass the caught exception by
// reference; a copy sliced to std::exception would end as captureFailed.
LinkLogCode linkLogCodeForError(const std::exception& error) {
    if (const auto* capture = dynamic_cast<const CaptureError*>(&error)) {
        switch (capture->kind()) {
        case CaptureError::Kind::targetGone: return LinkLogCode::targetGone;
        case CaptureError::Kind::notPermitted: return LinkLogCode::notPermitted;
        case CaptureError::Kind::stream: return LinkLogCode::captureFailed;
        }
    }
    if (const auto* connect = dynamic_cast<const VideoConnectError*>(&error)) {
        switch (connect->kind()) {
        case VideoConnectError::Kind::usbmuxd: return LinkLogCode::usbmuxd;
        case VideoConnectError::Kind::refused: return LinkLogCode::refused;
        case VideoConnectError::Kind::socket: return LinkLogCode::socket;
        case VideoConnectError::Kind::noDevice: return LinkLogCode::noDevice;
        }
    }
    return LinkLogCode::captureFailed;
}

std::string iso8601(uint64_t unixSeconds) {
    const std::time_t seconds = static_cast<std::time_t>(unixSeconds);
    std::tm parts{};
    // UTC, as the Z in the format promises: 0 seconds gives 1970-01-01T00:00:00Z.
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::optional<std::filesystem::path> displayLogLocation(uint64_t unixSeconds) {
    std::filesystem::path state;
    // A relative or empty value counts as unset, so the log never lands relative to the working
    // directory.
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && xdg[0] == '/') {
        state = xdg;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        state = std::filesystem::path(home) / ".local" / "state";
    } else {
        return std::nullopt;
    }
    std::string name = "display-" + iso8601(unixSeconds) + ".jsonl";
    // Only the file name is changed, not the folders: a session at 0 seconds logs to
    // display-1970-01-01T00-00-00Z.jsonl.
    for (char& c : name)
        if (c == ':') c = '-';
    return state / "vellox" / "logs" / name;
}

void LinkLogFile::open(const std::optional<std::filesystem::path>& location) {
    // Closes an earlier file first, so opening again does not leak it, and a call without a
    // location leaves the log closed.
    close();
    if (!location) return;
    std::error_code ignored;
    // A failure here needs no check of its own: without the folder fopen fails too, and the null
    // file turns later writes into no-ops.
    std::filesystem::create_directories(location->parent_path(), ignored);
    // Append mode creates a missing file and writes at its end.
    file = std::fopen(location->c_str(), "ae");
}

void LinkLogFile::write(std::string_view object, uint64_t unixSeconds) {
    if (!file || object.empty() || object.front() != '{') return;
    std::string line = "{\"time\":\"" + iso8601(unixSeconds) + "\",";
    // The object's own brace is dropped because the line already starts with one: {"event":"link"}
    // becomes {"time":"…","event":"link"}.
    line.append(object.substr(1));
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), file);
    // Flushed after each line, so lines already written are not lost in the stdio buffer if the
    // program crashes.
    std::fflush(file);
}

std::string LinkLogFile::linkObject(LinkLogState state, std::optional<LinkLogCode> code) {
    std::string object = "{\"event\":\"link\",\"state\":\"" + std::string(rawValue(state)) + "\"";
    // The texts go in without escaping, which holds as long as the tables contain only letters and
    // underscores.
    if (code) object += ",\"detail\":\"" + std::string(rawValue(*code)) + "\"";
    object += "}";
    return object;
}

void LinkLogFile::writeLink(LinkLogState state, std::optional<LinkLogCode> code,
                            uint64_t unixSeconds) {
    write(linkObject(state, code), unixSeconds);
}

void LinkLogFile::close() {
    if (!file) return;
    std::fclose(file);
    // Lets close run again, as it does from open and the destructor, without closing the file
    // twice.
    file = nullptr;
}

}  // namespace vellox::display
