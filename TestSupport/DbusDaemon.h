#pragma once

#include <memory>
#include <string>

namespace vellox::testsupport {

// A private message bus for one test (dbus-daemon with the session configuration), stopped when
// this object goes.
class DbusDaemon {
public:
    // Nothing when dbus-daemon is not installed or printed no address; `why` then says so.
    static std::unique_ptr<DbusDaemon> start(std::string& why);
    ~DbusDaemon();
    DbusDaemon(const DbusDaemon&) = delete;
    DbusDaemon& operator=(const DbusDaemon&) = delete;

    // "unix:path=…", for sd_bus_set_address.
    const std::string& address() const { return address_; }

private:
    DbusDaemon(int pid, std::string address) : pid(pid), address_(std::move(address)) {}
    int pid;
    std::string address_;
};

}  // namespace vellox::testsupport
