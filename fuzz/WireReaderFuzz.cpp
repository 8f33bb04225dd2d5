// Offers arbitrary bytes to the wire reader as a run of fields chosen by the input itself: every
// failure must be a WireError, a failed take must leave the cursor where it was, and every text
// that was accepted must write back to exactly the bytes it was read from.
#include <cstddef>
#include <cstdint>
#include <span>

#include "TabletProtocol/WireError.h"
#include "TabletProtocol/WireReader.h"
#include "TabletProtocol/WireWriter.h"
#include "fuzz/FuzzCheck.h"

using namespace vellox::protocol;

namespace {

const TextRule& ruleFor(uint8_t selector) {
    static const TextRule shortASCII("appVersion", 1, 32, TextCharset::printableASCII);
    static const TextRule notes("notes", 0, 300, TextCharset::typedText);
    switch (selector % 6) {
    case 0: return TextRule::label();
    case 1: return TextRule::shortcutName();
    case 2: return TextRule::bundleIdentifier();
    case 3: return shortASCII;
    case 4: return notes;
    default: return TextRule::text();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> bytes(data, size);
    WireReader reader(bytes);
    while (!reader.isAtEnd()) {
        const std::size_t before = reader.cursor();
        const uint8_t op = reader.readU8("op");
        const std::size_t fieldStart = reader.cursor();
        try {
            switch (op % 8) {
            case 0: reader.readU16("u16"); break;
            case 1: reader.readU32("u32"); break;
            case 2: reader.readU64("u64"); break;
            case 3: reader.readSessionID(); break;
            case 4: reader.take(static_cast<int8_t>(op) >> 3, "chunk"); break;
            case 5:
            case 6: {
                const TextRule& rule = ruleFor(op >> 3);
                const bool isLong = op % 8 == 6;
                BoundedText text = isLong ? reader.readLongText(rule) : reader.readText(rule);
                WireWriter writer(400);
                if (isLong)
                    writer.writeLongText(text);
                else
                    writer.writeText(text);
                auto read = bytes.subspan(fieldStart, reader.cursor() - fieldStart);
                FUZZ_CHECK(std::equal(read.begin(), read.end(), writer.bytes().begin(),
                                      writer.bytes().end()));
                break;
            }
            default: reader.readEnum("lane", laneFromRaw); break;
            }
        } catch (const WireError& error) {
            // A field of one take that runs short leaves the cursor alone; a text may fail after
            // its length or its bytes were taken, an enumeration after its byte.
            const bool isText = op % 8 == 5 || op % 8 == 6;
            if (!isText && std::holds_alternative<WireError::Truncated>(error.error())) {
                FUZZ_CHECK(reader.cursor() == fieldStart);
            }
            FUZZ_CHECK(reader.cursor() > before);
            return 0;
        }
    }
    return 0;
}
