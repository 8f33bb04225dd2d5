#include "Platform/AtomicFile.h"

#include "Platform/Crypto.h"

#include <array>
#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace vellox::platform {

namespace {

[[noreturn]] void fail(int status, const std::string& what) {
    throw std::system_error(status, std::generic_category(), what);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int close() {
        int status = ::close(fd_) == 0 ? 0 : errno;
        fd_ = -1;
        return status;
    }

private:
    int fd_;
};

std::string randomSuffix() {
    std::array<uint8_t, 6> random{};
    crypto::randomBytes(random);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : random) {
        text += digits[byte >> 4];
        text += digits[byte & 0xf];
    }
    return text;
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                         unsigned mode) {
    if (!path.has_filename()) fail(EISDIR, "write the file");
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    // Hidden and unique, so it neither shows up in the user's folder nor meets another writer.
    const std::filesystem::path temporary =
        folder / ("." + path.filename().string() + ".tmp-" + randomSuffix());

    // The file is the user's to share; the umask decides who else may read it.
    Descriptor file(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (file.get() < 0) fail(errno, "create the file");
    auto discard = [&](int status, const char* what) {
        ::unlink(temporary.c_str());
        fail(status, what);
    };
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            discard(errno, "write the file");
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(file.get()) != 0) discard(errno, "flush the file");
    if (int status = file.close(); status != 0) discard(status, "close the file");
    if (::rename(temporary.c_str(), path.c_str()) != 0) discard(errno, "place the file");

    Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The file is complete and in place; a folder that cannot be flushed only weakens durability.
    if (directory.get() >= 0) ::fsync(directory.get());
}

}  // namespace vellox::platform
