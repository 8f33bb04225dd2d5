#pragma once

#include "Platform/SecretStore.h"
#include "VelloxQUIC/TrustBookStore.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vellox::quic {

// The trust book as one generic item of the secret store (the file store on Linux), found by
// service and account.
//
// Two programs may share the book (the app and tablet-probe, or two receivers on one data
// folder). So a save does not write this program's whole copy over the stored one: it reads the
// stored book again and applies only what changed since this store last loaded or saved (records
// added, replaced or removed), in one step that no other writer comes between
// (SecretStore::modify), so no record another program wrote is lost. The book last loaded or
// saved is the only state kept, besides what a save asks of the place (keepBeside,
// holdWhileLacking). Safe to call from any thread.
class KeychainTrustBookStore : public TrustBookStore {
public:
    static constexpr const char* defaultService = "com.merrowfeld.vellox.link.trust";

    // Whether a save may make the store's place (its folder) when it is not there. Where the link
    // identity is kept beside the book, a save goes only where the store is now
    // (SecretStore::modifyInPlace): a folder moved away for a while gets nothing made in its
    // place, for a new folder holding the list without the identity would make the next start a
    // stranger to every iPad in it. Such a save fails as any other (keychain, ENOENT).
    enum class Place : uint8_t { madeWhenMissing, onlyWhereItIs };

    KeychainTrustBookStore(std::shared_ptr<platform::SecretStore> secrets, std::string service,
                           std::string account, Place place = Place::madeWhenMissing);

    // The link identity in use, kept in the same store as the book.
    struct IdentityInUse {
        std::string label;
        link::PeerFingerprint fingerprint;
    };
    // While set, a save or delete first finds that identity in the store's place, under the
    // folder's lock with the save: a place that holds none, or another one (a folder put back
    // empty, or only the list copied back), takes nothing and fails as incomplete, as one that is
    // away does. A list stored there without the identity would pair every iPad again at the next
    // start, and, merged into an empty place, would read as iPads removed by another program. An
    // identity there that cannot be read counts as there: its own checks say so.
    void keepBeside(std::optional<IdentityInUse> identity);
    // What the place lacks as its owner found it, where the look above does not see it (a folder
    // back from away without the list it held, into which a save would write only this program's
    // changes): while set, every save and delete fails as incomplete, with these words.
    void holdWhileLacking(std::optional<std::string> lacking);

    // A missing item loads as nothing; damaged bytes (or an item the store finds damaged) are
    // unreadable; every other failure is keychain with the store's status.
    std::optional<link::TrustBook> load() override;
    // Merges the changes since the last load or save into the stored book (adding the item when
    // there is none). A stored book too full for a record added here fails with ENOSPC and
    // writes nothing.
    void save(const link::TrustBook& book) override;
    void delete_() override;

    // The same removal for a book that no authority could load, so a damaged list can be
    // forgotten and a new authority made.
    static void deleteItem(platform::SecretStore& secrets, const std::string& service,
                           const std::string& account);

    const std::string& service() const { return service_; }
    const std::string& account() const { return account_; }

private:
    // Throws incomplete while held, or when the place lacks the identity in use (`bookThere`:
    // whether it holds a book, to say whether it lacks that too).
    void requireWhole(TrustStoreError::Step step, bool bookThere) const;

    std::shared_ptr<platform::SecretStore> secrets_;
    std::string service_;
    std::string account_;
    Place place_;
    std::mutex mutex_;
    link::TrustBook base_;  // what this program's copy was at the last load or save
    std::optional<IdentityInUse> identity_;
    std::optional<std::string> lacking_;
};

}  // namespace vellox::quic
