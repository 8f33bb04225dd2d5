#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellox::testsupport {

// A stand-in for an X server on a display's abstract socket, in a process of its own: it takes
// every connection, answers the connection setup with the bytes it is given (or never writes at
// all), and then answers nothing more. It counts the connections it took and the bytes sent to
// it. It runs as this process's user, or as another (nobody), which needs root.
class XListener {
public:
    struct Options {
        bool asNobody = false;
        // Written once to each connection when its first bytes arrive; empty: nothing is.
        std::vector<uint8_t> setupReply;
        // Each connection is closed once its first bytes arrive (after the reply, if any), as by
        // a server that goes.
        bool hangsUp = false;
    };
    // Null, saying why, when it cannot listen as asked.
    static std::unique_ptr<XListener> start(int display, const Options& options, std::string& why);
    ~XListener();
    XListener(const XListener&) = delete;
    XListener& operator=(const XListener&) = delete;

    // The connections taken so far, and the bytes sent on them.
    std::pair<int, int> taken();

private:
    XListener(int pid, int ask, int answer) : pid(pid), ask(ask), answer(answer) {}
    int pid;
    int ask;
    int answer;
};

// The counts a setup reply gives for its parts. The reply holds a four-byte vendor, one pixmap
// format and one 640x480 screen with one depth of one visual; counts above those run past its end.
// `words`, when given, is the length the reply gives after its first eight bytes, in four-byte
// words, and the reply is cut to it.
struct SetupCounts {
    uint16_t vendor = 4;
    uint8_t formats = 1;
    uint8_t screens = 1;
    uint8_t depths = 1;
    uint16_t visuals = 1;
    uint16_t maximumRequestLength = 0xffff;
    std::optional<uint16_t> words;
};
// A successful connection setup reply, in this machine's byte order (the one the X library asks
// for), with those counts.
std::vector<uint8_t> setupReply(const SetupCounts& counts = {});
// A connection setup refused with `reason`, as a server answers a client without its cookie.
std::vector<uint8_t> refusalReply(const std::string& reason);

}  // namespace vellox::testsupport
