#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "LinkFraming/LinkMagic.h"

namespace vellox::framing {

// The iPad asks the Mac to type a short text into the frontmost app (say, handwriting the iPad
// recognised), optionally pressing Return after it. The id lets the iPad match the answer.
//
// A typed text is 1...246 bytes of UTF-8 holding only allowed scalars, with well-formed tag
// sequences. Control, separator, surrogate, private-use and noncharacter scalars are refused (tab
// and line feed excepted); of the format characters only the zero-width joiner and non-joiner and
// the tag characters pass, since emoji need them. Unassigned scalars pass: the iPad may know newer
// characters than this computer.
class TypeText {
public:
    static constexpr uint32_t magic = LinkMagics::typeText;
    static constexpr uint8_t version = 1;
    static constexpr std::size_t headerBytes = 10;
    static constexpr std::size_t maxTextBytes = 246;
    static constexpr std::size_t maxBytes = 256;

    // Nothing unless the text is a valid typed text.
    static std::optional<TypeText> make(uint16_t id, std::string text, bool returnAfter);

    static bool isValidText(std::string_view text);
    static bool isAllowedScalar(char32_t scalar);
    // A tag character U+E0020...U+E007E may only follow U+1F3F4 or another such tag; U+E007F only
    // follows such a tag and closes the run; a run must be closed. False for ill-formed UTF-8.
    static bool tagSequencesValid(std::string_view text);
    static bool tagSequencesValid(std::u32string_view scalars);
    // The longest run of whole characters, each stripped of what a typed text may not hold (and of
    // its tag characters when they break the tag rule), that fits 246 bytes. For the sender.
    static std::string clip(std::string_view text);

    uint16_t id() const { return id_; }
    const std::string& text() const { return text_; }
    bool returnAfter() const { return returnAfter_; }

    std::vector<uint8_t> encode() const;
    static bool matches(std::span<const uint8_t> bytes) { return hasLinkMagic(bytes, magic); }
    // Nothing unless the bytes are exactly one message whose text is a valid typed text.
    static std::optional<TypeText> decode(std::span<const uint8_t> bytes);

    bool operator==(const TypeText&) const = default;

private:
    TypeText(uint16_t id, std::string text, bool returnAfter)
        : id_(id), text_(std::move(text)), returnAfter_(returnAfter) {}

    uint16_t id_;
    std::string text_;
    bool returnAfter_;
};

// The Mac's answer to one typed text: typing it, or why not, or that typing it was cut short.
struct TypeTextResult {
    enum class Outcome : uint8_t {
        typing = 1,
        inputOff = 2,
        busy = 3,
        rateLimited = 4,
        keysHeld = 5,
        notController = 6,
        interrupted = 7,
    };
    static constexpr std::array<Outcome, 7> allOutcomes = {
        Outcome::typing,   Outcome::inputOff,      Outcome::busy,       Outcome::rateLimited,
        Outcome::keysHeld, Outcome::notController, Outcome::interrupted};
    // Exactly the wire codes 1...7.
    static std::optional<Outcome> outcomeFromRaw(uint8_t raw);

    uint16_t id = 0;
    Outcome outcome = Outcome::typing;

    static constexpr uint32_t magic = LinkMagics::typeTextResult;
    static constexpr uint8_t version = 1;
    static constexpr std::size_t byteCount = 8;

    std::vector<uint8_t> encode() const;
    static bool matches(std::span<const uint8_t> bytes) { return hasLinkMagic(bytes, magic); }
    static std::optional<TypeTextResult> decode(std::span<const uint8_t> bytes);

    bool operator==(const TypeTextResult&) const = default;
};

}  // namespace vellox::framing

template <> struct std::hash<vellox::framing::TypeText> {
    std::size_t operator()(const vellox::framing::TypeText& message) const noexcept {
        std::size_t h = std::hash<uint16_t>{}(message.id());
        h = h * 31 + std::hash<std::string>{}(message.text());
        return h * 31 + std::hash<bool>{}(message.returnAfter());
    }
};

template <> struct std::hash<vellox::framing::TypeTextResult> {
    std::size_t operator()(const vellox::framing::TypeTextResult& result) const noexcept {
        return std::hash<uint32_t>{}(uint32_t(result.id) << 8 | uint8_t(result.outcome));
    }
};
