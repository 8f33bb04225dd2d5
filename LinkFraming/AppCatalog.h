#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vellox::framing {

// The Mac's allowed apps as the iPad shows them: up to 16 apps with bundle id, name and an
// optional small PNG icon. The Mac encodes it once per change and names the bytes by their
// revision; an iPad that reports another revision gets the bytes again in CatalogChunk messages.
//
// Encoded: version 1, app count, then per app: bundle-id length (1 byte), bundle id, name length
// (1 byte), name, icon length (2 bytes, little-endian, 0 = no icon), icon.
struct AppCatalog {
    struct App {
        std::string bundleID;
        std::string name;
        std::vector<uint8_t> iconPNG;  // empty: no icon

        bool operator==(const App&) const = default;
    };

    // Why bytes are not a catalog. Per-app cases carry the app's 0-based position.
    class DecodeError : public std::exception {
    public:
        enum class Kind : uint8_t {
            tooLarge,           // payload: byte count
            unknownVersion,     // payload: version byte
            tooManyApps,        // payload: count byte
            badBundleID,        // payload: app position
            duplicateBundleID,  // payload: app position
            badName,            // payload: app position
            iconTooLarge,       // payload: app position
            badIcon,            // payload: app position
            empty,
            truncated,
            trailingBytes,
        };

        explicit DecodeError(Kind kind, std::size_t payload = 0) : kind_(kind), payload_(payload) {}

        Kind kind() const { return kind_; }
        std::size_t payload() const { return payload_; }
        const char* what() const noexcept override;

        bool operator==(const DecodeError& other) const {
            return kind_ == other.kind_ && payload_ == other.payload_;
        }

    private:
        Kind kind_;
        std::size_t payload_;
    };

    std::vector<App> apps;

    static constexpr uint8_t formatVersion = 1;
    static constexpr std::size_t maxApps = 16;
    static constexpr std::size_t maxNameBytes = 64;
    static constexpr std::size_t maxIconBytes = 12288;
    static constexpr uint32_t maxIconSide = 256;
    static constexpr std::size_t maxEncodedBytes = 2 + maxApps * (1 + 128 + 1 + 64 + 2 + 12288);

    // Nothing when any app breaks a rule (invalid or repeated bundle id, a name that is not 1...64
    // bytes of valid label text, an icon that is too large or not a readable PNG of sides 1...256)
    // or there are more than 16 apps. Names are never clipped: the whole catalog is refused.
    std::optional<std::vector<uint8_t>> encode() const;

    // Throws DecodeError naming the first rule that fails, in reading order.
    static AppCatalog decode(std::span<const uint8_t> bytes);
    static std::optional<AppCatalog> decodeOrNil(std::span<const uint8_t> bytes);

    // The revision that names encoded catalog bytes (FNV-1a, never 0).
    static uint32_t revision(std::span<const uint8_t> encoded);

    bool operator==(const AppCatalog&) const = default;
};

}  // namespace vellox::framing
