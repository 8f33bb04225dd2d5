#include "PlatformLinux/FileSecretStore.h"

#include "Platform/Crypto.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vellox::platform {

SecretStoreError::SecretStoreError(std::string_view operation, int32_t status)
    : std::runtime_error("secret store: " + std::string(operation) +
                         " failed: " + std::strerror(status)),
      status_(status) {}

bool SecretStoreError::isCorrupt() const {
    return status_ == EBADMSG;
}

namespace {

// The stored form of one item: magic, format, data length (big-endian), data, then the SHA-256 of
// everything before it.
constexpr std::array<uint8_t, 4> magic = {'V', 'X', 'S', 'I'};
constexpr uint8_t format = 1;
constexpr std::size_t headerBytes = magic.size() + 1 + 4;
constexpr std::size_t checksumBytes = 32;
// Far above any item we keep; a bigger file is not ours.
constexpr std::size_t maxDataBytes = 1 << 20;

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

std::vector<uint8_t> encodeItem(std::span<const uint8_t> data) {
    std::vector<uint8_t> out(magic.begin(), magic.end());
    out.push_back(format);
    const auto size = static_cast<uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(size >> shift));
    out.insert(out.end(), data.begin(), data.end());
    const auto checksum = crypto::sha256(out);
    out.insert(out.end(), checksum.begin(), checksum.end());
    return out;
}

std::optional<std::vector<uint8_t>> decodeItem(std::span<const uint8_t> bytes) {
    if (bytes.size() < headerBytes + checksumBytes) return std::nullopt;
    if (!std::equal(magic.begin(), magic.end(), bytes.begin()) || bytes[4] != format) {
        return std::nullopt;
    }
    uint32_t size = 0;
    for (std::size_t i = 5; i < headerBytes; ++i)
        size = (size << 8) | bytes[i];
    if (bytes.size() != headerBytes + std::size_t{size} + checksumBytes) return std::nullopt;
    const auto body = bytes.first(headerBytes + size);
    const auto expected = crypto::sha256(body);
    if (!crypto::constantTimeEqual(expected, bytes.last(checksumBytes))) return std::nullopt;
    auto data = body.subspan(headerBytes);
    return std::vector<uint8_t>(data.begin(), data.end());
}

// Opens the store's folder. Without `create`, a missing folder gives an invalid descriptor (every
// item is then missing). The folder must be a real folder of ours; group and other access is
// taken away.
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
    if (data.size() > maxDataBytes) fail("write an item", EFBIG);
    const auto bytes = encodeItem(data);
    std::array<uint8_t, 8> suffix{};
    crypto::randomBytes(suffix);
    const std::string temporary =
        name + ".tmp-" + hex({reinterpret_cast<const char*>(suffix.data()), suffix.size()});

    Fd file(::openat(folder, temporary.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) fail("create a temporary item", errno);
    auto discard = [&](std::string_view operation, int status) {
        ::unlinkat(folder, temporary.c_str(), 0);
        fail(operation, status);
    };
    // The umask may have taken bits away, never added any; make the mode exact anyway.
    if (::fchmod(file.get(), 0600) != 0) discard("restrict an item", errno);
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            discard("write an item", errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(file.get()) != 0) discard("flush an item", errno);
    if (int status = file.close(); status != 0) discard("close an item", status);

    if (!noReplace) {
        if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
            discard("replace an item", errno);
        }
    } else if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE) !=
               0) {
        if (errno == EEXIST) {
            ::unlinkat(folder, temporary.c_str(), 0);
            return false;
        }
        if (errno != EINVAL) discard("add an item", errno);
        // A file system without RENAME_NOREPLACE: a hard link refuses an existing name as well.
        if (::linkat(folder, temporary.c_str(), folder, name.c_str(), 0) != 0) {
            if (errno == EEXIST) {
                ::unlinkat(folder, temporary.c_str(), 0);
                return false;
            }
            discard("add an item", errno);
        }
        ::unlinkat(folder, temporary.c_str(), 0);
    }
    syncFolder(folder);
    return true;
}

}  // namespace

FileSecretStore::FileSecretStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path FileSecretStore::defaultFolder() {
    // The base directory rules: a relative XDG_DATA_HOME is invalid and ignored.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') {
        return std::filesystem::path(data) / "vellox";
    }
    std::filesystem::path home;
    if (const char* value = std::getenv("HOME"); value && value[0] == '/') {
        home = value;
    } else {
        std::array<char, 4096> buffer{};
        struct passwd entry {};
        struct passwd* found = nullptr;
        if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
            found->pw_dir && found->pw_dir[0] == '/') {
            home = found->pw_dir;
        }
    }
    if (home.empty()) fail("find the home folder", ENOENT);
    return home / ".local" / "share" / "vellox";
}

std::string FileSecretStore::itemName(std::string_view service, std::string_view account) {
    std::string name = hex(service) + "." + hex(account) + ".secret";
    if (name.size() > NAME_MAX) fail("name an item", ENAMETOOLONG);
    return name;
}

std::optional<std::vector<uint8_t>> FileSecretStore::find(std::string_view service,
                                                          std::string_view account) {
    const std::string name = itemName(service, account);
    Fd folder = openFolder(folder_, false);
    if (!folder.valid()) return std::nullopt;
    Fd file(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid()) {
        if (errno == ENOENT) return std::nullopt;
        fail("open an item", errno);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) fail("inspect an item", errno);
    if (!S_ISREG(info.st_mode)) fail("open an item", EBADMSG);
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size > maxDataBytes + headerBytes + checksumBytes) fail("read an item", EBADMSG);

    std::vector<uint8_t> bytes(size + 1);  // one spare byte notices a file that grew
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
    bytes.resize(got);
    auto data = decodeItem(bytes);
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
