/*
 * Builds the decoder's errors, pairing a kind and a status with the text that what() returns;
 * withStatus appends the number, so -12911 gives "decoder session failed (-12911)".
 */
#include "DisplayCodec/VideoDecoder.h"

#include <string>

namespace vellox::display {

namespace {
std::string withStatus(const char* text, int32_t status) {
    return std::string(text) + " (" + std::to_string(status) + ")";
}
}  // namespace

VideoDecodeError VideoDecodeError::formatDescription(int32_t status) {
    return {Kind::formatDescription, status, withStatus("format description failed", status)};
}
VideoDecodeError VideoDecodeError::session(int32_t status) {
    return {Kind::session, status, withStatus("decoder session failed", status)};
}
VideoDecodeError VideoDecodeError::sampleBuffer(int32_t status) {
    return {Kind::sampleBuffer, status, withStatus("sample buffer failed", status)};
}
VideoDecodeError VideoDecodeError::decode(int32_t status) {
    return {Kind::decode, status, withStatus("decode failed", status)};
}
// There is no library status to pass on, so it is 0; equality ignores the text, so two of these
// compare equal.
VideoDecodeError VideoDecodeError::noImage() {
    return {Kind::noImage, 0, "decoder returned no image"};
}

}  // namespace vellox::display
