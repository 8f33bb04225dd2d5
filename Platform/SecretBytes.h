#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <vector>

namespace vellox::platform {

// Overwrites the bytes with zeros in a way the compiler may not leave out.
void wipeSecret(std::span<uint8_t> bytes);

// Secret bytes (a private key's encoding, a shared secret, derived key material, a secret item's
// data) in one buffer of their own that is wiped before its memory is given back: on
// destruction, on assignment and when it is made shorter. It never grows, so no copy is left
// behind by a reallocation. A copy is a second buffer, wiped the same way. Equality is
// constant-time; printing writes a placeholder, never the bytes.
class SecretBytes {
public:
    SecretBytes() = default;
    // `size` zero bytes, to be filled through data().
    explicit SecretBytes(std::size_t size);
    explicit SecretBytes(std::span<const uint8_t> bytes);
    SecretBytes(const SecretBytes& other);
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(const SecretBytes& other);
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes();

    uint8_t* data() { return bytes_.get(); }
    const uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const uint8_t* begin() const { return data(); }
    const uint8_t* end() const { return data() + size_; }
    uint8_t& operator[](std::size_t i) { return bytes_[i]; }
    uint8_t operator[](std::size_t i) const { return bytes_[i]; }

    std::span<const uint8_t> view() const { return {data(), size_}; }
    operator std::span<const uint8_t>() const { return view(); }

    // Keeps the first `size` bytes and wipes the rest; never grows.
    void shrink(std::size_t size);
    // Wipes every byte and leaves the buffer empty.
    void clear();

    bool operator==(const SecretBytes& other) const;

private:
    std::unique_ptr<uint8_t[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// For tests and checks against plain bytes; constant-time like the comparison above.
bool operator==(const SecretBytes& secret, const std::vector<uint8_t>& bytes);
std::ostream& operator<<(std::ostream& out, const SecretBytes& bytes);  // writes a placeholder

}  // namespace vellox::platform
