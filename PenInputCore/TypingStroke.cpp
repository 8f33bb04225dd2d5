/*
 * Turns a text into the keystrokes that type it, and gives each keystroke its label and key code.
 * Ill-formed text is repaired first, then cut into grapheme clusters that gather in a pending
 * buffer. The buffer is flushed into a stroke when full and before a Return, a Tab or an overlong
 * cluster, which keeps the strokes in text order.
 */
#include "PenInputCore/TypingStroke.h"

#include "Platform/Unicode.h"

#include <algorithm>
#include <string>

namespace vellox::probe {

std::string_view TypingStroke::label() const {
    if (std::holds_alternative<Text>(value)) return "text";
    if (std::holds_alternative<ReturnKey>(value)) return "return";
    // Tab is the only alternative left; a new one in the variant would be taken for Tab here and
    // in keyCode.
    return "tab";
}

uint16_t TypingStroke::keyCode() const {
    if (std::holds_alternative<Text>(value)) return textKeyCode;
    if (std::holds_alternative<ReturnKey>(value)) return returnKeyCode;
    return tabKeyCode;
}

namespace {

void appendUnits(std::vector<uint16_t>& units, std::string_view utf8) {
    const std::u16string utf16 = platform::unicode::toUTF16(utf8);
    units.insert(units.end(), utf16.begin(), utf16.end());
}

}  // namespace

std::vector<TypingStroke> TypingStroke::strokes(std::string_view text, bool pressReturn,
                                                int64_t charactersPerStroke) {
    namespace unicode = platform::unicode;
    const int64_t perStroke = std::max<int64_t>(charactersPerStroke, 1);
    // Holds the repaired bytes that the view is pointed at, so it must outlive the loop.
    std::string repaired;
    if (!unicode::isValidUTF8(text)) {
        repaired = unicode::repairUTF8(text);
        text = repaired;
    }

    std::vector<TypingStroke> out;
    std::vector<uint16_t> pending;
    int64_t count = 0;
    const auto flush = [&] {
        if (!pending.empty()) out.push_back(TypingStroke::text(std::move(pending)));
        pending.clear();
        count = 0;
    };

    std::vector<uint16_t> units;
    for (std::string_view character : unicode::graphemeClusters(text)) {
        // CRLF is a single grapheme cluster, so it gives one Return, not two.
        if (character == "\n" || character == "\r\n") {
            flush();
            out.push_back(returnKey());
            continue;
        }
        if (character == "\t") {
            flush();
            out.push_back(tab());
            continue;
        }
        units.clear();
        appendUnits(units, character);
        if (units.size() <= maxUnits) {
            // Checked before appending: with 18 units pending, a cluster of 4 would make 22, over
            // 20, so the 18 go out first and the cluster stays whole.
            if (count == perStroke || pending.size() + units.size() > maxUnits) flush();
            pending.insert(pending.end(), units.begin(), units.end());
            ++count;
            continue;
        }
        // A very long composed character: whole scalars, maxUnits at most per stroke.
        flush();
        std::vector<uint16_t> chunk;
        for (char32_t scalar : unicode::scalars(character).value_or(U"")) {
            units.clear();
            appendUnits(units, unicode::encodeUTF8(scalar));
            // A scalar is one or two units and is added whole, so a surrogate pair is never split:
            // at 19 units, a pair starts the next chunk.
            if (chunk.size() + units.size() > maxUnits) {
                out.push_back(TypingStroke::text(std::move(chunk)));
                chunk.clear();
            }
            chunk.insert(chunk.end(), units.begin(), units.end());
        }
        if (!chunk.empty()) out.push_back(TypingStroke::text(std::move(chunk)));
    }
    flush();
    if (pressReturn) out.push_back(returnKey());
    return out;
}

}  // namespace vellox::probe
