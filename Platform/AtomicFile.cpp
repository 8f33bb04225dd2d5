/*
 * Creates a file under a hidden random name beside its target, fills and flushes it, then gives it
 * the target name in one step. The path overload opens the parent folder and passes its descriptor
 * to the folder overload, which does the remaining work relative to it. Once the temporary file
 * exists, a failure before placement unlinks it and passes the std::system_error on.
 * isAtomicTemporary recognises the names built here, so both depend on the same marker and suffix
 * length.
 */
#include "Platform/AtomicFile.h"

#include "Platform/Crypto.h"

#include <array>
#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace vellox::platform {

namespace {

constexpr std::string_view temporaryMarker = ".tmp-";
constexpr std::size_t suffixBytes = 6;
// One leading dot, the 5-character marker and 12 hex digits add 18 characters to a name; the build
// stops when the two sides disagree.
static_assert(atomicTemporaryNameExtra == 1 + temporaryMarker.size() + 2 * suffixBytes);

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
    // Returns the close error, which the destructor would drop. fd_ becomes -1 even on failure, so
    // the destructor cannot close a number that has been reused since.
    int close() {
        int status = ::close(fd_) == 0 ? 0 : errno;
        fd_ = -1;
        return status;
    }

private:
    int fd_;
};

std::string randomSuffix() {
    std::array<uint8_t, suffixBytes> random{};
    crypto::randomBytes(random);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : random) {
        text += digits[byte >> 4];
        text += digits[byte & 0xf];
    }
    return text;
}

bool isHex(std::string_view text) {
    return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Gives the temporary file the name without replacing a file already there; false when there is
// one.
bool placeWithoutReplacing(int folder, const std::string& temporary, const std::string& name) {
    if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno == EEXIST) return false;
    if (errno != EINVAL) fail(errno, "place the file");
    // A file system without RENAME_NOREPLACE: a hard link refuses an existing name as well.
    if (::linkat(folder, temporary.c_str(), folder, name.c_str(), 0) != 0) {
        if (errno == EEXIST) return false;
        fail(errno, "place the file");
    }
    ::unlinkat(folder, temporary.c_str(), 0);
    return true;
}

}  // namespace

bool writeFileAtomically(int folder, const std::string& name, std::span<const uint8_t> bytes,
                         unsigned mode, AtomicReplace existing) {
    // The name must be one entry directly inside folder, so a slash, "." or ".." is refused before
    // anything is created.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        fail(EINVAL, "name the file");
    }
    // Hidden and unique, so it neither shows up in the user's folder nor meets another writer.
    const std::string temporary = "." + name + std::string(temporaryMarker) + randomSuffix();

    // O_EXCL turns a name collision into an error instead of a write into another file. A failure
    // here is outside the try block, as there is nothing to unlink yet.
    Descriptor file(::openat(folder, temporary.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             static_cast<mode_t>(mode)));
    if (file.get() < 0) fail(errno, "create the file");
    bool placed = false;
    try {
        std::size_t written = 0;
        while (written < bytes.size()) {
            ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(errno, "write the file");
            }
            // write may take fewer bytes than asked: after 3000 of 8192, the next round sends the
            // remaining 5192.
            written += static_cast<std::size_t>(n);
        }
        // Flushed before the rename, or a crash could leave the final name on a file whose data
        // never reached the disk.
        if (::fsync(file.get()) != 0) fail(errno, "flush the file");
        if (int status = file.close(); status != 0) fail(status, "close the file");
        if (existing == AtomicReplace::keepExisting) {
            placed = placeWithoutReplacing(folder, temporary, name);
        } else {
            if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
                fail(errno, "place the file");
            }
            placed = true;
        }
    } catch (...) {
        ::unlinkat(folder, temporary.c_str(), 0);
        throw;
    }
    if (!placed) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return false;
    }
    // The name already refers to the new file, so a throw here does not undo the placement.
    if (::fsync(folder) != 0) fail(errno, "flush the folder");
    return true;
}

void writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                         unsigned mode) {
    if (!path.has_filename()) fail(EISDIR, "write the file");
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) fail(errno, "open the folder");
    writeFileAtomically(directory.get(), path.filename().string(), bytes, mode);
}

bool isAtomicTemporary(std::string_view fileName) {
    const std::size_t suffix = 2 * suffixBytes;
    // The shortest match has a one-character name: 1 + 1 + 5 + 12 = 19, as in
    // ".a.tmp-0123456789ab".
    if (fileName.size() < 1 + 1 + temporaryMarker.size() + suffix || fileName[0] != '.') {
        return false;
    }
    const auto hex = fileName.substr(fileName.size() - suffix);
    const auto marker =
        fileName.substr(fileName.size() - suffix - temporaryMarker.size(), temporaryMarker.size());
    return marker == temporaryMarker && isHex(hex);
}

}  // namespace vellox::platform
