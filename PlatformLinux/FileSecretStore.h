#pragma once

#include "Platform/SecretStore.h"

#include <filesystem>

namespace vellox::platform {

// Secret items as owner-only (0600) files in an owner-only (0700) folder, by default
// $XDG_DATA_HOME/vellox (or ~/.local/share/vellox). Each item is one file whose name is the hex
// of its service and account, so no service or account can reach outside the folder. Every write
// goes to a temporary file in the same folder, is flushed, renamed over the item and the folder
// flushed, so a crash leaves the old item or the new one, never a mix. The file holds a small
// header and a SHA-256 checksum (see SecretItem), so a damaged file is reported as corrupt rather
// than read as data. Only the user's own regular files are read: an item owned by anyone else is
// refused (EPERM), and one with access for others is made owner-only (0600) before it is read.
// Temporary files that an interrupted write left behind are removed once they are a minute old,
// whenever the store opens its folder, and an item's own whatever their age whenever it is written
// or removed. Every write and removal holds an exclusive lock (flock) on the folder, so programs
// sharing the folder can read, merge and write an item without losing each other's changes
// (modify).
//
// Keeps no state besides the folder's path; safe to call from any thread and from several
// processes.
class FileSecretStore : public SecretStore {
public:
    // The folder is made (0700) on first use, not here.
    explicit FileSecretStore(std::filesystem::path folder);

    // $XDG_DATA_HOME/vellox when XDG_DATA_HOME is an absolute path, else ~/.local/share/vellox
    // (HOME, or the password database when HOME is unset). Throws SecretStoreError when no home
    // folder can be found.
    static std::filesystem::path defaultFolder();

    const std::filesystem::path& folder() const { return folder_; }

    std::optional<SecretBytes> find(std::string_view service, std::string_view account) override;
    bool update(std::string_view service, std::string_view account,
                std::span<const uint8_t> data) override;
    bool add(std::string_view service, std::string_view account,
             std::span<const uint8_t> data) override;
    bool remove(std::string_view service, std::string_view account) override;
    bool modify(std::string_view service, std::string_view account, const Change& change) override;
    // Into the folder that is there: a folder gone from its path is not made again.
    bool modifyInPlace(std::string_view service, std::string_view account,
                       const Change& change) override;
    std::string location(std::string_view service, std::string_view account) const override;
    // The folder is there (a folder, not a file or a link to one).
    bool isPresent() const override;
    // A nameless file opened in the folder, one byte written to it and closed: what the first
    // steps of a save would meet. Nothing when the folder is not there.
    std::optional<int32_t> writeRefusal() const override;

    // The file name of an item (hex of service, a dot, hex of account, ".secret").
    static std::string itemName(std::string_view service, std::string_view account);

private:
    bool change(std::string_view service, std::string_view account, const Change& change,
                bool makeFolder);

    std::filesystem::path folder_;
};

}  // namespace vellox::platform
