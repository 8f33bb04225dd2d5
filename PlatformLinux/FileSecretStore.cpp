#include "PlatformLinux/FileSecretStore.h"

#include "Platform/AtomicFile.h"
#include "Platform/Crypto.h"
#include "PlatformLinux/SecretItem.h"
#include "PlatformLinux/XdgDirectories.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace vellox::platform {

namespace {

// Temporary files older than this are left by a write that never finished: a writer's own
// temporary file lives for milliseconds.
constexpr int64_t staleTemporarySeconds = 60;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and reports the close's errno (0 on success).
    int close() {
        int result = ::close(std::exchange(fd_, -1));
        return result == 0 ? 0 : errno;
    }

private:
    int fd_;
};

[[noreturn]] void fail(std::string_view operation, int status) {
    throw SecretStoreError(operation, status);
}

std::string hex(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() * 2);
    for (unsigned char c : text) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0f]);
    }
    return out;
}

// A crash between writing an item's temporary file and renaming it leaves a whole copy of the
// secret behind; remove such files once they are old enough to be nobody's write in progress.
// Best effort: a folder that cannot be listed or cleaned still serves its items.
void removeStaleTemporaries(int folder) {
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return;
    }
    const int64_t now = ::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.find(".secret.tmp-") == std::string_view::npos) continue;
        struct stat info {};
        if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(info.st_mode)) continue;
        // Either way round, so a clock set back does not keep a leftover for ever.
        const int64_t age = now - static_cast<int64_t>(info.st_mtime);
        if (age > staleTemporarySeconds || age < -staleTemporarySeconds) {
            ::unlinkat(folder, entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

// Opens the store's folder. Without `create`, a missing folder gives an invalid descriptor (every
// item is then missing). The folder must be a real folder of ours; group and other access is
// taken away, and what unfinished writes left behind is removed.
Fd openFolder(const std::filesystem::path& folder, bool create) {
    if (create) {
        std::error_code ignored;
        std::filesystem::create_directories(folder.parent_path(), ignored);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail("create the folder", errno);
    }
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT && !create) return fd;
        fail("open the folder", errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) fail("inspect the folder", errno);
    if (info.st_uid != ::geteuid()) fail("open the folder", EPERM);
    if ((info.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) {
        fail("restrict the folder", errno);
    }
    removeStaleTemporaries(fd.get());
    return fd;
}

bool exists(int folder, const std::string& name) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (errno == ENOENT) return false;
    fail("inspect an item", errno);
}

void syncFolder(int folder) {
    if (::fsync(folder) != 0) fail("flush the folder", errno);
}

// Writes the item through a temporary file. With `noReplace` an existing item is left alone and
// the result is false.
bool writeItem(int folder, const std::string& name, std::span<const uint8_t> data, bool noReplace) {
    if (data.size() > SecretItem::maxDataBytes) fail("write an item", EFBIG);
    const auto bytes = SecretItem::encode(data);
    try {
        return writeFileAtomically(folder, name, bytes, 0600,
                                   noReplace ? AtomicReplace::keepExisting
                                             : AtomicReplace::replace);
    } catch (const std::system_error& error) {
        fail(noReplace ? "add an item" : "replace an item", error.code().value());
    }
}

}  // namespace

FileSecretStore::FileSecretStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path FileSecretStore::defaultFolder() {
    auto data = XdgDirectories::dataHome();
    if (!data) fail("find the home folder", ENOENT);
    return *data / "vellox";
}

std::string FileSecretStore::itemName(std::string_view service, std::string_view account) {
    std::string name = hex(service) + "." + hex(account) + ".secret";
    // Its temporary file's name must fit as well.
    if (name.size() + atomicTemporaryNameExtra > NAME_MAX) fail("name an item", ENAMETOOLONG);
    return name;
}

std::optional<SecretBytes> FileSecretStore::find(std::string_view service,
                                                 std::string_view account) {
    const std::string name = itemName(service, account);
    Fd folder = openFolder(folder_, false);
    if (!folder.valid()) return std::nullopt;
    // Never follows a link, never waits on a pipe.
    Fd file(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) {
        if (errno == ENOENT) return std::nullopt;
        fail("open an item", errno);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) fail("inspect an item", errno);
    if (!S_ISREG(info.st_mode)) fail("open an item", EBADMSG);
    // Like the folder: only the user's own items are read, and never with access for others (an
    // item restored from a backup as 0644 is made owner-only again before it is used).
    if (info.st_uid != ::geteuid()) fail("open an item", EPERM);
    if ((info.st_mode & 07777 & ~mode_t{0600}) != 0 && ::fchmod(file.get(), 0600) != 0) {
        fail("restrict an item", errno);
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size > SecretItem::maxDataBytes + SecretItem::overheadBytes) fail("read an item", EBADMSG);

    SecretBytes bytes(size + 1);  // one spare byte notices a file that grew
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("read an item", errno);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.shrink(got);
    auto data = SecretItem::decode(bytes);
    if (!data) fail("read an item", EBADMSG);
    return data;
}

bool FileSecretStore::update(std::string_view service, std::string_view account,
                             std::span<const uint8_t> data) {
    const std::string name = itemName(service, account);
    Fd folder = openFolder(folder_, false);
    if (!folder.valid() || !exists(folder.get(), name)) return false;
    return writeItem(folder.get(), name, data, false);
}

bool FileSecretStore::add(std::string_view service, std::string_view account,
                          std::span<const uint8_t> data) {
    const std::string name = itemName(service, account);
    Fd folder = openFolder(folder_, true);
    return writeItem(folder.get(), name, data, true);
}

bool FileSecretStore::remove(std::string_view service, std::string_view account) {
    const std::string name = itemName(service, account);
    Fd folder = openFolder(folder_, false);
    if (!folder.valid()) return false;
    if (::unlinkat(folder.get(), name.c_str(), 0) != 0) {
        if (errno == ENOENT) return false;
        fail("remove an item", errno);
    }
    syncFolder(folder.get());
    return true;
}

}  // namespace vellox::platform
