/*
 * Holds secret data in a heap buffer that one object owns at a time and that is overwritten before
 * it is freed. Assignment, destruction and an explicit clear all release the buffer through
 * clear(), while moves hand it over without copying the bytes. Comparisons go through a
 * constant-time helper.
 */
#include "Platform/SecretBytes.h"

#include "Platform/Crypto.h"

#include <algorithm>
#include <openssl/crypto.h>
#include <ostream>
#include <utility>

namespace vellox::platform {

void wipeSecret(std::span<uint8_t> bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

SecretBytes::SecretBytes(std::size_t size)
    : bytes_(size ? std::make_unique<uint8_t[]>(size) : nullptr), size_(size), capacity_(size) {}

SecretBytes::SecretBytes(std::span<const uint8_t> bytes) : SecretBytes(bytes.size()) {
    std::copy(bytes.begin(), bytes.end(), bytes_.get());
}

SecretBytes::SecretBytes(const SecretBytes& other) : SecretBytes(other.view()) {}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
    // The copy is made first, so a failed allocation leaves the old secret in place; the move
    // assignment then wipes it.
    if (this != &other) *this = SecretBytes(other);
    return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    // Without this check a self-move would wipe the secret it is meant to keep.
    if (this != &other) {
        clear();
        bytes_ = std::move(other.bytes_);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

SecretBytes::~SecretBytes() {
    clear();
}

void SecretBytes::shrink(std::size_t size) {
    if (size >= size_) return;
    wipeSecret({bytes_.get() + size, size_ - size});
    size_ = size;
}

void SecretBytes::clear() {
    // Covers capacity_, not size_: a 32-byte buffer shrunk to 16 still owns 32 bytes, and all of
    // them are wiped here.
    if (bytes_) wipeSecret({bytes_.get(), capacity_});
    bytes_.reset();
    size_ = 0;
    capacity_ = 0;
}

bool SecretBytes::operator==(const SecretBytes& other) const {
    return crypto::constantTimeEqual(view(), other.view());
}

bool operator==(const SecretBytes& secret, const std::vector<uint8_t>& bytes) {
    return crypto::constantTimeEqual(secret.view(), bytes);
}

std::ostream& operator<<(std::ostream& out, const SecretBytes& bytes) {
    return out << "SecretBytes(" << bytes.size() << " bytes, <secret>)";
}

}  // namespace vellox::platform
