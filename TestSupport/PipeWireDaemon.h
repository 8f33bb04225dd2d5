#pragma once

#include <memory>
#include <string>

namespace vellox::testsupport {

// A private PipeWire daemon for one test: its own runtime folder, the protocol, client-node,
// adapter, link-factory and access modules only (access grants a connecting client its rights), no
// session manager and no D-Bus (a test links its nodes itself). Stopped, and its folder removed,
// when this object goes.
class PipeWireDaemon {
public:
    // Nothing when pipewire is not installed or did not open its socket within ten seconds;
    // `why` then says so.
    static std::unique_ptr<PipeWireDaemon> start(std::string& why);
    ~PipeWireDaemon();
    PipeWireDaemon(const PipeWireDaemon&) = delete;
    PipeWireDaemon& operator=(const PipeWireDaemon&) = delete;

    // A new connection to the daemon's socket (the caller owns it), or -1.
    int connect() const;
    const std::string& socketPath() const { return socket; }

private:
    PipeWireDaemon(int pid, std::string folder, std::string socket)
        : pid(pid), folder(std::move(folder)), socket(std::move(socket)) {}
    int pid;
    std::string folder;
    std::string socket;
};

}  // namespace vellox::testsupport
