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
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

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

[[noreturn]] void fail(std::string_view operation, int status, const std::filesystem::path& path) {
    throw SecretStoreError(operation, status, path.string());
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

// Removes temporary files of the folder that `leftover` picks. Best effort: a folder that cannot
// be listed or cleaned still serves its items.
template <class Pick> void removeTemporaries(int folder, const Pick& leftover) {
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return;
    }
    std::vector<std::string> doomed;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.find(".secret.tmp-") == std::string_view::npos) continue;
        struct stat info {};
        if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(info.st_mode)) continue;
        if (leftover(name, info)) doomed.emplace_back(name);
    }
    ::closedir(dir);
    for (const auto& name : doomed)
        ::unlinkat(folder, name.c_str(), 0);
}

// A crash between writing an item's temporary file and renaming it leaves a whole copy of the
// secret behind; remove such files once they are old enough to be nobody's write in progress.
void removeStaleTemporaries(int folder) {
    const int64_t now = ::time(nullptr);
    removeTemporaries(folder, [now](std::string_view, const struct stat& info) {
        // Either way round, so a clock set back does not keep a leftover for ever.
        const int64_t age = now - static_cast<int64_t>(info.st_mtime);
        return age > staleTemporarySeconds || age < -staleTemporarySeconds;
    });
}

// An item's own temporaries, whatever their age: called under the folder's lock, when no write of
// the item can be in progress, so a forgotten secret leaves no copy behind.
void removeTemporariesOf(int folder, const std::string& name) {
    const std::string ours = "." + name + ".tmp-";
    const std::string older = name + ".tmp-";  // the name an earlier writer used
    removeTemporaries(folder, [&](std::string_view entry, const struct stat&) {
        return entry.starts_with(ours) || entry.starts_with(older);
    });
}

// Opens the store's folder. Without `create`, a missing folder gives an invalid descriptor (every
// item is then missing). The folder must be a real folder of ours; group and other access is
// taken away, and what unfinished writes left behind is removed.
Fd openFolder(const std::filesystem::path& folder, bool create) {
    if (create) {
        std::error_code ignored;
        std::filesystem::create_directories(folder.parent_path(), ignored);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            fail("create the folder", errno, folder);
    }
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT && !create) return fd;
        fail("open the folder", errno, folder);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) fail("inspect the folder", errno, folder);
    if (info.st_uid != ::geteuid()) fail("open the folder", EPERM, folder);
    if ((info.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) {
        fail("restrict the folder", errno, folder);
    }
    removeStaleTemporaries(fd.get());
    return fd;
}

// Every change of the folder's items holds an exclusive lock on the folder itself, so that two
// programs (or two stores of one program) sharing the folder never interleave a read and a write
// of one item. Each open of the folder is a lock of its own, so threads exclude each other too.
class FolderLock {
public:
    FolderLock(int folder, const std::filesystem::path& path) : folder_(folder) {
        while (::flock(folder_, LOCK_EX) != 0) {
            if (errno != EINTR) fail("lock the folder", errno, path);
        }
    }
    ~FolderLock() { ::flock(folder_, LOCK_UN); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int folder_;
};

bool exists(int folder, const std::string& name, const std::filesystem::path& path) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (errno == ENOENT) return false;
    fail("inspect an item", errno, path);
}

void syncFolder(int folder, const std::filesystem::path& path) {
    if (::fsync(folder) != 0) fail("flush the folder", errno, path);
}

// Writes the item through a temporary file. With `noReplace` an existing item is left alone and
// the result is false.
bool writeItem(int folder, const std::string& name, std::span<const uint8_t> data, bool noReplace,
               const std::filesystem::path& path) {
    if (data.size() > SecretItem::maxDataBytes) fail("write an item", EFBIG, path);
    const auto bytes = SecretItem::encode(data);
    try {
        return writeFileAtomically(folder, name, bytes, 0600,
                                   noReplace ? AtomicReplace::keepExisting
                                             : AtomicReplace::replace);
    } catch (const std::system_error& error) {
        fail(noReplace ? "add an item" : "replace an item", error.code().value(), path);
    }
}

// The item's data; nothing when there is none.
std::optional<SecretBytes> readItem(int folder, const std::string& name,
                                    const std::filesystem::path& path) {
    // Never follows a link, never waits on a pipe.
    Fd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) {
        if (errno == ENOENT) return std::nullopt;
        fail("open an item", errno, path);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) fail("inspect an item", errno, path);
    if (!S_ISREG(info.st_mode)) fail("open an item", EBADMSG, path);
    // Like the folder: only the user's own items are read, and never with access for others (an
    // item restored from a backup as 0644 is made owner-only again before it is used).
    if (info.st_uid != ::geteuid()) fail("open an item", EPERM, path);
    if ((info.st_mode & 07777 & ~mode_t{0600}) != 0 && ::fchmod(file.get(), 0600) != 0) {
        fail("restrict an item", errno, path);
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size > SecretItem::maxDataBytes + SecretItem::overheadBytes)
        fail("read an item", EBADMSG, path);

    SecretBytes bytes(size + 1);  // one spare byte notices a file that grew
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("read an item", errno, path);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.shrink(got);
    auto data = SecretItem::decode(bytes);
    if (!data) fail("read an item", EBADMSG, path);
    return data;
}

}  // namespace

FileSecretStore::FileSecretStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path FileSecretStore::defaultFolder() {
    auto data = XdgDirectories::dataHome();
    if (!data) throw SecretStoreError("find the home folder", ENOENT);
    return *data / "vellox";
}

std::string FileSecretStore::itemName(std::string_view service, std::string_view account) {
    std::string name = hex(service) + "." + hex(account) + ".secret";
    // Its temporary file's name must fit as well.
    if (name.size() + atomicTemporaryNameExtra > NAME_MAX)
        throw SecretStoreError("name an item", ENAMETOOLONG);
    return name;
}

std::string FileSecretStore::location(std::string_view service, std::string_view account) const {
    return (folder_ / itemName(service, account)).string();
}

bool FileSecretStore::isPresent() const {
    struct stat info {};
    return ::lstat(folder_.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<int32_t> FileSecretStore::writeRefusal() const {
    Fd folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) return errno == ENOENT ? std::nullopt : std::optional<int32_t>(errno);
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0) return errno;
    // As a save refuses it.
    if (info.st_uid != ::geteuid()) return EPERM;
    // Nameless, so no entry comes and goes: nothing for a watch of the folder to see.
    Fd probe(::openat(folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!probe.valid()) {
        // A file system without nameless files: its access rules, at least.
        if (errno == EOPNOTSUPP || errno == EISDIR)
            return ::faccessat(folder.get(), ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
        return errno;
    }
    // A full disk or quota refuses the first block.
    const char byte = 0;
    while (::write(probe.get(), &byte, 1) != 1) {
        if (errno != EINTR) return errno;
    }
    return probe.close();
}

std::optional<SecretBytes> FileSecretStore::find(std::string_view service,
                                                 std::string_view account) {
    const std::string name = itemName(service, account);
    Fd folder = openFolder(folder_, false);
    if (!folder.valid()) return std::nullopt;
    return readItem(folder.get(), name, folder_ / name);
}

bool FileSecretStore::update(std::string_view service, std::string_view account,
                             std::span<const uint8_t> data) {
    const std::string name = itemName(service, account);
    Fd folder = openFolder(folder_, false);
    if (!folder.valid()) return false;
    FolderLock lock(folder.get(), folder_);
    removeTemporariesOf(folder.get(), name);
    if (!exists(folder.get(), name, folder_ / name)) return false;
    return writeItem(folder.get(), name, data, false, folder_ / name);
}

bool FileSecretStore::add(std::string_view service, std::string_view account,
                          std::span<const uint8_t> data) {
    const std::string name = itemName(service, account);
    Fd folder = openFolder(folder_, true);
    FolderLock lock(folder.get(), folder_);
    removeTemporariesOf(folder.get(), name);
    return writeItem(folder.get(), name, data, true, folder_ / name);
}

bool FileSecretStore::modify(std::string_view service, std::string_view account,
                             const Change& change) {
    return this->change(service, account, change, true);
}

bool FileSecretStore::modifyInPlace(std::string_view service, std::string_view account,
                                    const Change& change) {
    return this->change(service, account, change, false);
}

bool FileSecretStore::change(std::string_view service, std::string_view account,
                             const Change& change, bool makeFolder) {
    const std::string name = itemName(service, account);
    Fd folder = openFolder(folder_, makeFolder);
    // Opened, the folder is written even if it is moved meanwhile: never one made in its place.
    if (!folder.valid()) fail("change an item", ENOENT, folder_);
    FolderLock lock(folder.get(), folder_);
    removeTemporariesOf(folder.get(), name);
    const auto next = change(readItem(folder.get(), name, folder_ / name));
    if (!next) return false;
    return writeItem(folder.get(), name, *next, false, folder_ / name);
}

bool FileSecretStore::remove(std::string_view service, std::string_view account) {
    const std::string name = itemName(service, account);
    Fd folder = openFolder(folder_, false);
    if (!folder.valid()) return false;
    FolderLock lock(folder.get(), folder_);
    removeTemporariesOf(folder.get(), name);
    if (::unlinkat(folder.get(), name.c_str(), 0) != 0) {
        if (errno == ENOENT) return false;
        fail("remove an item", errno, folder_ / name);
    }
    syncFolder(folder.get(), folder_);
    return true;
}

}  // namespace vellox::platform
