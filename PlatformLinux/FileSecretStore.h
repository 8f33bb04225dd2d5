#pragma once

#include "Platform/SecretStore.h"

#include <filesystem>

namespace vellox::platform {

// Secret items as owner-only (0600) files in an owner-only (0700) folder, by default
// $XDG_DATA_HOME/vellox (or ~/.local/share/vellox). Each item is one file whose name is the hex
// of its service and account, so no service or account can reach outside the folder. Every write
// goes to a temporary file in the same folder, is flushed, renamed over the item and the folder
// flushed, so a crash leaves the old item or the new one, never a mix. The file holds a small
// header and a SHA-256 checksum, so a damaged file is reported as corrupt rather than read as
// data.
//
// Keeps no state besides the folder's path; safe to call from any thread (writes of one item from
// two threads at once end with one of them).
class FileSecretStore : public SecretStore {
public:
    // The folder is made (0700) on first use, not here.
    explicit FileSecretStore(std::filesystem::path folder);

    // $XDG_DATA_HOME/vellox when XDG_DATA_HOME is an absolute path, else ~/.local/share/vellox
    // (HOME, or the password database when HOME is unset). Throws SecretStoreError when no home
    // folder can be found.
    static std::filesystem::path defaultFolder();

    const std::filesystem::path& folder() const { return folder_; }

    std::optional<std::vector<uint8_t>> find(std::string_view service,
                                             std::string_view account) override;
    bool update(std::string_view service, std::string_view account,
                std::span<const uint8_t> data) override;
    bool add(std::string_view service, std::string_view account,
             std::span<const uint8_t> data) override;
    bool remove(std::string_view service, std::string_view account) override;

    // The file name of an item (hex of service, a dot, hex of account, ".secret").
    static std::string itemName(std::string_view service, std::string_view account);

private:
    std::filesystem::path folder_;
};

}  // namespace vellox::platform
