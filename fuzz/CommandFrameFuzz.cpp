// Offers arbitrary bytes to the command-frame reader: an accepted frame must carry the command
// magic and re-encode to exactly its own bytes, which decode to an equal command.
#include <cstddef>
#include <cstdint>
#include <span>

#include "PenInputCore/SpikeCommand.h"
#include "fuzz/FuzzCheck.h"

using vellox::probe::SpikeCommand;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> bytes(data, size);
    auto command = SpikeCommand::decode(bytes);
    if (!command) return 0;
    FUZZ_CHECK(SpikeCommand::matches(bytes));
    auto encoded = command->encode();
    FUZZ_CHECK(std::equal(encoded.begin(), encoded.end(), bytes.begin(), bytes.end()));
    auto again = SpikeCommand::decode(encoded);
    FUZZ_CHECK(again.has_value() && *again == *command);
    return 0;
}
