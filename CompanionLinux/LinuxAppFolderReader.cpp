/*
 * Lists a folder's entries and reads whole files up to a size limit, answering nullopt when the
 * folder or file cannot be opened. list() types entries without following links, while read()
 * checks and reads through one descriptor, so replacing the path after the open does not change
 * what is read. Neither keeps state between calls.
 */
#include "CompanionLinux/LinuxAppFolderReader.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace vellox::companion {

std::optional<std::vector<AppFolderReader::Entry>>
LinuxAppFolderReader::list(const std::filesystem::path& folder) const {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) return std::nullopt;
    std::vector<Entry> entries;
    // A failed increment ends the loop, and the entries gathered so far are returned.
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        Entry entry{it->path().filename().string(), Entry::Type::unknown};
        std::error_code statError;
        // Describes the link itself, not its target. An entry whose status fails is still listed,
        // as unknown.
        const auto status = it->symlink_status(statError);
        if (!statError) {
            if (std::filesystem::is_symlink(status))
                entry.type = Entry::Type::symlink;
            else if (std::filesystem::is_directory(status))
                entry.type = Entry::Type::directory;
            else
                entry.type = Entry::Type::file;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<std::vector<uint8_t>> LinuxAppFolderReader::read(const std::filesystem::path& file,
                                                               std::size_t maxBytes) const {
    // Non-blocking open so a FIFO planted among the desktop files cannot stall the scan; the
    // descriptor is checked to be a regular file before anything is read.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    // The sign is tested before the cast, which would turn a negative size into a huge one.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<uint64_t>(info.st_size) > maxBytes) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    uint8_t buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        // With maxBytes 10000, a file of 9000 bytes that grows to 12000 passes fstat, then reads
        // 8192 and 3808 bytes and is refused here.
        if (bytes.size() + static_cast<std::size_t>(got) > maxBytes) {
            ::close(fd);  // grew while being read
            return std::nullopt;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    ::close(fd);
    return bytes;
}

}  // namespace vellox::companion
