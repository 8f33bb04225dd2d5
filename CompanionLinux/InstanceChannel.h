#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vellox::companion {

// The local socket through which a second start of the program asks the running one to show
// itself. Only the holder of the instance lock listens, so a socket file left by a crash is
// replaced; only a process of the same user is answered. The running side lives on the main
// queue: the program watches `fd()` and calls `serve()` when it is readable.
class InstanceChannel {
public:
    // Listens at `socket`; nothing (with `error` set) when it cannot.
    static std::unique_ptr<InstanceChannel> listen(const std::filesystem::path& socket,
                                                   std::function<void()> show, std::string& error);
    ~InstanceChannel();
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    int fd() const { return fd_; }
    // Takes one waiting request; runs `show` for a "show" from this user and answers it.
    void serve();

    // The second start's side: asks the program listening at `socket` to show itself and waits
    // up to `timeoutMs` for its answer. True when it answered.
    static bool askToShow(const std::filesystem::path& socket, int timeoutMs);

private:
    InstanceChannel(std::filesystem::path socket, int fd, std::function<void()> show);

    std::filesystem::path socket_;
    int fd_;
    std::function<void()> show_;
};

}  // namespace vellox::companion
