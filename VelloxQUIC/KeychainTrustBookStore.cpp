#include "VelloxQUIC/KeychainTrustBookStore.h"

#include "VelloxLink/LinkWireError.h"

#include <cerrno>

namespace vellox::quic {

KeychainTrustBookStore::KeychainTrustBookStore(std::shared_ptr<platform::SecretStore> secrets,
                                               std::string service, std::string account)
    : secrets_(std::move(secrets)), service_(std::move(service)), account_(std::move(account)) {}

std::optional<link::TrustBook> KeychainTrustBookStore::load() {
    std::optional<platform::SecretBytes> bytes;
    try {
        bytes = secrets_->find(service_, account_);
    } catch (const platform::SecretStoreError& error) {
        // A damaged file is a damaged book: only forgetting all iPads repairs either.
        if (error.isCorrupt()) throw TrustStoreError::unreadable();
        throw TrustStoreError::keychain(error.status());
    }
    if (!bytes) return std::nullopt;
    try {
        return link::TrustBook::decode(*bytes);
    } catch (const link::LinkWireError&) {
        throw TrustStoreError::unreadable();
    }
}

void KeychainTrustBookStore::save(const link::TrustBook& book) {
    const auto bytes = book.bytes();
    try {
        if (secrets_->update(service_, account_, bytes)) return;
        // Added by someone else between the two calls: the item exists but holds another book.
        if (!secrets_->add(service_, account_, bytes)) throw TrustStoreError::keychain(EEXIST);
    } catch (const platform::SecretStoreError& error) {
        throw TrustStoreError::keychain(error.status());
    }
}

void KeychainTrustBookStore::delete_() {
    deleteItem(*secrets_, service_, account_);
}

void KeychainTrustBookStore::deleteItem(platform::SecretStore& secrets, const std::string& service,
                                        const std::string& account) {
    try {
        secrets.remove(service, account);
    } catch (const platform::SecretStoreError& error) {
        throw TrustStoreError::keychain(error.status());
    }
}

}  // namespace vellox::quic
