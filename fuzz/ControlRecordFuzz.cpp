// Control-stream deframer and record codec: feeds the input in chunks whose sizes come from the
// input itself, and checks that every record read encodes back to the same bytes and decodes to
// the same record.
#include "VelloxLink/ControlDeframer.h"
#include "VelloxLink/ControlRecord.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

using namespace vellox::link;

namespace {

void checkRoundTrip(const ControlRecord& record) {
    auto bytes = record.encode();
    if (!(ControlRecord::decode(bytes) == record)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::span<const uint8_t> input(data, size);

    // One whole record: decode, then encode must give the same bytes back.
    try {
        auto record = ControlRecord::decode(input);
        auto bytes = record.encode();
        if (!std::equal(bytes.begin(), bytes.end(), input.begin(), input.end())) std::abort();
        checkRoundTrip(record);
    } catch (const LinkWireError&) {
    }

    // The same bytes as a stream, cut at points the first byte chooses.
    if (input.empty()) return 0;
    std::size_t step = input[0] % 17 + 1;
    ControlDeframer deframer;
    bool failed = false;
    for (std::size_t at = 1; at < input.size(); at += step) {
        auto out = deframer.push(input.subspan(at, std::min(step, input.size() - at)));
        if (failed && !out.records.empty()) std::abort();  // a failure is final
        if (out.failure) failed = true;
        if (deframer.buffered() > ControlDeframer::maxBufferBytes) std::abort();
        for (const auto& record : out.records)
            checkRoundTrip(record);
    }
    return 0;
}
