#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vellox::diagnostics {

// The error condition the app shows and exports.
enum class DiagErrorCode : uint8_t {
    postFailed,
    releaseFailed,
    receiverStartFailed,
    appMissing,
    appOpenFailed,
    loginItemFailed,
    other,
};

inline constexpr std::array<DiagErrorCode, 7> allDiagErrorCodes{
    DiagErrorCode::postFailed, DiagErrorCode::releaseFailed, DiagErrorCode::receiverStartFailed,
    DiagErrorCode::appMissing, DiagErrorCode::appOpenFailed, DiagErrorCode::loginItemFailed,
    DiagErrorCode::other};

// "output.post_failed", "output.release_failed", ...
std::string_view text(DiagErrorCode code);
std::optional<DiagErrorCode> diagErrorCodeFromText(std::string_view text);

// The code of the receiver's latest error text: "Posting <what> failed" is a failed post,
// "Release failed: <reason>" a failed release, any other text (the empty one too) is other, and
// no text is no code. The app sets the remaining codes itself.
std::optional<DiagErrorCode> fromReceiverError(const std::optional<std::string>& error);

void to_json(nlohmann::json& json, DiagErrorCode code);
void to_json(nlohmann::ordered_json& json, DiagErrorCode code);
void from_json(const nlohmann::json& json, DiagErrorCode& code);
void from_json(const nlohmann::ordered_json& json, DiagErrorCode& code);

}  // namespace vellox::diagnostics
