#include "PlatformLinux/FileDefaultsStore.h"

#include "Platform/AtomicFile.h"
#include "PlatformLinux/XdgDirectories.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace vellox::platform {

namespace {

// Far above any settings file we write.
constexpr std::size_t maxFileBytes = 16 << 20;

std::string describe(std::string_view operation, int status) {
    return std::string(operation) + ": " + std::strerror(status);
}

struct ReadResult {
    std::optional<std::string> text;  // nothing when there is no file or it could not be read
    std::optional<std::string> error;
};

// The whole file. Never follows a link and never waits on a pipe or a device: anything but a
// regular file is an error.
ReadResult readFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        return {std::nullopt, describe("open the settings", errno)};
    }
    ReadResult result;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        result.error = describe("inspect the settings", errno);
    } else if (!S_ISREG(info.st_mode)) {
        result.error = "open the settings: not a regular file";
    } else {
        std::string out;
        std::array<char, 16384> buffer{};
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                result.error = describe("read the settings", errno);
                break;
            }
            if (n == 0) {
                result.text = std::move(out);
                break;
            }
            out.append(buffer.data(), static_cast<std::size_t>(n));
            if (out.size() > maxFileBytes) {
                result.error = describe("read the settings", EFBIG);
                break;
            }
        }
    }
    ::close(fd);
    return result;
}

}  // namespace

FileDefaultsStore::FileDefaultsStore(std::filesystem::path file) : file_(std::move(file)) {
    load();
}

std::optional<std::filesystem::path> FileDefaultsStore::defaultFile() {
    auto config = XdgDirectories::configHome();
    if (!config) return std::nullopt;
    return *config / "vellox" / "defaults.json";
}

void FileDefaultsStore::load() {
    auto read = readFile(file_);
    if (read.error) {
        loadError_ = std::move(read.error);
        return;
    }
    if (!read.text) return;  // no file yet: empty settings
    if (auto document = DefaultsDocument::parse(*read.text)) {
        document_ = std::move(*document);
        return;
    }
    moveAside();
}

// Keeps a file that is not ours for the user under another name. When that fails the file stays
// where it is and is never written over.
void FileDefaultsStore::moveAside() {
    for (int n = 0; n < 1000; ++n) {
        auto aside = file_;
        aside += n == 0 ? std::string(".damaged") : ".damaged-" + std::to_string(n);
        if (::renameat2(AT_FDCWD, file_.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            movedAside_ = aside;
            return;
        }
        if (errno != EEXIST) {
            loadError_ = describe("move the damaged settings aside", errno);
            return;
        }
    }
    loadError_ = describe("move the damaged settings aside", EEXIST);
}

std::optional<std::string> FileDefaultsStore::loadNotice() const {
    if (!movedAside_) return std::nullopt;
    return "The settings file " + file_.string() + " was damaged; it is kept as " +
           movedAside_->string() + " and the settings start again from their defaults.";
}

std::optional<DefaultsValue> FileDefaultsStore::object(std::string_view key) const {
    return document_.object(key);
}

void FileDefaultsStore::set(std::string_view key, DefaultsValue value) {
    if (!document_.set(key, value)) {
        lastWriteError_ = "keep a setting: nested too deeply";
        return;
    }
    write([&](DefaultsDocument& stored) { stored.set(key, value); });
}

void FileDefaultsStore::remove(std::string_view key) {
    if (document_.remove(key)) write([&](DefaultsDocument& stored) { stored.remove(key); });
}

void FileDefaultsStore::write(const std::function<void(DefaultsDocument&)>& change) {
    if (loadError_) {
        lastWriteError_ = "write the settings: the file could not be read, so it is kept as it is";
        return;
    }
    try {
        const auto folder = file_.parent_path();
        std::error_code ignored;
        std::filesystem::create_directories(folder.parent_path(), ignored);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            throw std::system_error(errno, std::generic_category(), "create the folder");
        }
        const int lock = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (lock < 0) throw std::system_error(errno, std::generic_category(), "open the folder");
        struct Unlock {
            int fd;
            ~Unlock() { ::close(fd); }  // closing lets the lock go
        } unlock{lock};
        while (::flock(lock, LOCK_EX) != 0) {
            if (errno != EINTR)
                throw std::system_error(errno, std::generic_category(), "lock the settings");
        }
        // What another program stored since this one read the file is kept: only this change is
        // applied to it. A file that cannot be read is never written over; one that is not
        // settings (damaged since) is replaced by this program's settings.
        auto stored = readFile(file_);
        if (stored.error) {
            lastWriteError_ = std::move(stored.error);
            return;
        }
        if (stored.text) {
            if (auto current = DefaultsDocument::parse(*stored.text)) {
                change(*current);
                document_ = std::move(*current);
            }
        }
        const std::string text = document_.text();
        writeFileAtomically(file_, {reinterpret_cast<const uint8_t*>(text.data()), text.size()},
                            0600);
        lastWriteError_.reset();
    } catch (const std::system_error& error) {
        lastWriteError_ = error.what();
    } catch (const std::exception&) {
        // A text that is not UTF-8 cannot be written as JSON.
        lastWriteError_ = "write the settings: a text is not UTF-8";
    }
}

}  // namespace vellox::platform
