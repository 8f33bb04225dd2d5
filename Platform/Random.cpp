#include "Platform/Random.h"

#include <cerrno>
#include <sys/random.h>
#include <system_error>

namespace vellox::platform {

void systemRandomBytes(std::span<uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        // Large requests may come back short, and a signal may interrupt the wait for seeding.
        ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += static_cast<std::size_t>(got);
    }
}

} // namespace vellox::platform
