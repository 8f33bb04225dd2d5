#include "VelloxQUIC/KeychainTrustBookStore.h"

#include "VelloxLink/LinkWireError.h"
#include "VelloxQUIC/LinkIdentityStore.h"

#include <algorithm>
#include <cerrno>

namespace vellox::quic {

KeychainTrustBookStore::KeychainTrustBookStore(std::shared_ptr<platform::SecretStore> secrets,
                                               std::string service, std::string account,
                                               Place place)
    : secrets_(std::move(secrets)), service_(std::move(service)), account_(std::move(account)),
      place_(place) {}

namespace {

// The stored book with this program's changes from base to book applied: records it removed go,
// records it added or replaced are put in; every other stored record stays. Nothing when the
// stored book has no room for a record added here.
std::optional<link::TrustBook> merged(const link::TrustBook& stored, const link::TrustBook& base,
                                      const link::TrustBook& book) {
    link::TrustBook out = stored;
    for (const auto& record : base.records()) {
        const bool kept = std::any_of(
            book.records().begin(), book.records().end(),
            [&](const link::TrustRecord& r) { return r.fingerprint == record.fingerprint; });
        if (!kept) out.remove(record.fingerprint);
    }
    for (const auto& record : book.records()) {
        const bool unchanged =
            std::find(base.records().begin(), base.records().end(), record) != base.records().end();
        if (unchanged) continue;
        if (!out.insert(record)) return std::nullopt;
    }
    return out;
}

}  // namespace

void KeychainTrustBookStore::keepBeside(std::optional<IdentityInUse> identity) {
    std::lock_guard lock(mutex_);
    identity_ = std::move(identity);
}

void KeychainTrustBookStore::holdWhileLacking(std::optional<std::string> lacking) {
    std::lock_guard lock(mutex_);
    lacking_ = std::move(lacking);
}

void KeychainTrustBookStore::requireWhole(TrustStoreError::Step step, bool bookThere) const {
    const std::string where = secrets_->location(service_, account_);
    if (lacking_) throw TrustStoreError::incomplete(*lacking_, where, step);
    if (!identity_) return;
    std::optional<LinkIdentity> stored;
    try {
        stored = LinkIdentityStore::find(identity_->label, {}, KeychainScope{secrets_, {}});
    } catch (const std::exception&) {
        // There but damaged, or not to be read now: the identity's own checks say so, and a
        // store that fails fails the save by itself.
        return;
    }
    if (stored && stored->fingerprint() == identity_->fingerprint) return;
    // Said as the owner says such a place, with the book it held when there was one.
    throw TrustStoreError::incomplete(
        bookThere || base_.records().empty()
            ? "this computer's link identity"
            : "the trusted-iPad list and this computer's link identity",
        where, step);
}

std::optional<link::TrustBook> KeychainTrustBookStore::load() {
    std::lock_guard lock(mutex_);
    std::optional<platform::SecretBytes> bytes;
    try {
        bytes = secrets_->find(service_, account_);
    } catch (const platform::SecretStoreError& error) {
        // A damaged file is a damaged book: only forgetting all iPads repairs either.
        if (error.isCorrupt()) throw TrustStoreError::unreadable();
        throw TrustStoreError::keychain(
            error.status(),
            error.path().empty() ? secrets_->location(service_, account_) : error.path(),
            TrustStoreError::Step::read);
    }
    if (!bytes) {
        base_ = link::TrustBook();
        return std::nullopt;
    }
    try {
        base_ = link::TrustBook::decode(*bytes);
        return base_;
    } catch (const link::LinkWireError&) {
        throw TrustStoreError::unreadable();
    }
}

void KeychainTrustBookStore::save(const link::TrustBook& book) {
    std::lock_guard lock(mutex_);
    const std::string where = secrets_->location(service_, account_);
    bool full = false;
    const platform::SecretStore::Change change =
        [&](const std::optional<platform::SecretBytes>& current)
        -> std::optional<platform::SecretBytes> {
        // Under the folder's lock: nothing comes between this look and the write.
        requireWhole(TrustStoreError::Step::store, current.has_value());
        link::TrustBook stored;
        if (current) {
            try {
                stored = link::TrustBook::decode(*current);
            } catch (const link::LinkWireError&) {
                // Damaged since it was loaded: this program's copy is the best there is.
                stored = base_;
            }
        }
        auto next = merged(stored, base_, book);
        if (!next) {
            full = true;
            return std::nullopt;
        }
        return platform::SecretBytes(next->bytes());
    };
    try {
        if (place_ == Place::onlyWhereItIs)
            secrets_->modifyInPlace(service_, account_, change);
        else
            secrets_->modify(service_, account_, change);
    } catch (const platform::SecretStoreError& error) {
        throw TrustStoreError::keychain(error.status(),
                                        error.path().empty() ? where : error.path());
    }
    if (full) throw TrustStoreError::keychain(ENOSPC, where);
    base_ = book;
}

void KeychainTrustBookStore::delete_() {
    std::lock_guard lock(mutex_);
    // A folder away still holds the book it had: removing nothing here is no forget.
    if (place_ == Place::onlyWhereItIs && !secrets_->isPresent())
        throw TrustStoreError::keychain(ENOENT, secrets_->location(service_, account_),
                                        TrustStoreError::Step::remove);
    bool bookThere = true;
    if (identity_ && !lacking_) try {
            bookThere = secrets_->find(service_, account_).has_value();
        } catch (const platform::SecretStoreError&) {
            // There but unreadable: removing it is what was asked.
        }
    requireWhole(TrustStoreError::Step::remove, bookThere);
    deleteItem(*secrets_, service_, account_);
    base_ = link::TrustBook();
}

void KeychainTrustBookStore::deleteItem(platform::SecretStore& secrets, const std::string& service,
                                        const std::string& account) {
    try {
        secrets.remove(service, account);
    } catch (const platform::SecretStoreError& error) {
        throw TrustStoreError::keychain(error.status(),
                                        error.path().empty() ? secrets.location(service, account)
                                                             : error.path(),
                                        TrustStoreError::Step::remove);
    }
}

}  // namespace vellox::quic
