#pragma once

#include "Platform/SecretBytes.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vellox::platform {

// A failure of the secret store other than a missing item. The status is the errno of the system
// call that failed (EBADMSG for an item whose stored bytes are damaged); the text names the
// operation, the failure in words and, when the store knows it, where the item lives, never an
// item's contents.
class SecretStoreError : public std::runtime_error {
public:
    SecretStoreError(std::string_view operation, int32_t status, std::string path = {});

    int32_t status() const { return status_; }
    // The item exists but its stored form is damaged (cut short, or its checksum fails).
    bool isCorrupt() const;
    // The file or folder the failure concerns; empty when the store has none.
    const std::string& path() const { return path_; }

private:
    int32_t status_;
    std::string path_;
};

// Where the program keeps its secrets (the link identity key, the trust book): generic items
// found by service and account. A missing item is an ordinary answer (nothing, or false), told
// apart from every other failure, which throws SecretStoreError. Implementations are safe to call
// from any thread.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The item's data, or nothing when there is no such item.
    virtual std::optional<SecretBytes> find(std::string_view service, std::string_view account) = 0;
    // Replaces the data of an existing item; false (and nothing written) when there is none.
    virtual bool update(std::string_view service, std::string_view account,
                        std::span<const uint8_t> data) = 0;
    // Adds a new item; false (and nothing written) when one exists already.
    virtual bool add(std::string_view service, std::string_view account,
                     std::span<const uint8_t> data) = 0;
    // Removes the item; false when there was none.
    virtual bool remove(std::string_view service, std::string_view account) = 0;

    // What to make of an item's current data (nothing when there is none): the new data, or
    // nothing to leave the item as it is.
    using Change =
        std::function<std::optional<SecretBytes>(const std::optional<SecretBytes>& current)>;
    // Reads the item and writes what the change makes of it (adding it when there was none), as
    // one step that no other writer of the item comes between, in this process or, for a store
    // on disk, another. A damaged item throws before the change is asked. True when written.
    // This implementation only reads and then writes; stores that others share override it.
    virtual bool modify(std::string_view service, std::string_view account, const Change& change);
    // The same change, made only where the items are kept now: a store whose place is gone (a
    // folder moved away for a while) makes nothing in its place and throws SecretStoreError with
    // ENOENT. A store with no such place changes the item as modify does.
    virtual bool modifyInPlace(std::string_view service, std::string_view account,
                               const Change& change) {
        return modify(service, account, change);
    }

    // Where the item lives, for messages a user acts on (a file's path); empty when nowhere a
    // user could look.
    virtual std::string location(std::string_view service, std::string_view account) const;
    // Whether the place the items are kept is there now. A store on disk whose folder is gone
    // (moved away for a while by a sync or backup tool) is not: its items then read as missing,
    // though nobody removed them. A store with no such place always is.
    virtual bool isPresent() const { return true; }
    // Whether an item could be written where the items are kept now: 0 when it could, else the
    // errno a write there meets (EROFS for a read-only disk, EACCES for a folder the user may not
    // write to, ENOSPC for a full disk). Leaves nothing behind, and nothing a watch of the folder
    // sees. Nothing when the store cannot tell.
    virtual std::optional<int32_t> writeRefusal() const { return std::nullopt; }
};

}  // namespace vellox::platform
