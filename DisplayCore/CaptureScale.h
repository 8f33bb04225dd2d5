#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "DisplayCore/DisplaySource.h"
#include "DisplayCore/PixelSize.h"

namespace vellox::display {

// Fits `size` into `box` keeping its aspect when it is larger in either direction, then makes each
// side even, at least 2 (encoders want even sides). A box or size with a side of 0 or less is
// returned unchanged.
PixelSize fitted(PixelSize box, PixelSize size);

// The box a captured screen is scaled into.
enum class CaptureScale : uint8_t { native, fit1080p, fit1440p };

inline constexpr std::array<CaptureScale, 3> allCaptureScales = {
    CaptureScale::native, CaptureScale::fit1080p, CaptureScale::fit1440p};

inline constexpr PixelSize nativeCaptureBox{4096, 2304};
inline constexpr PixelSize fit1080pCaptureBox{1920, 1080};
inline constexpr PixelSize fit1440pCaptureBox{2560, 1440};

// "native", "fit1080p", "fit1440p": the text used in logs and options.
std::string_view rawValue(CaptureScale scale);
std::optional<CaptureScale> captureScaleFromRaw(std::string_view raw);

PixelSize box(CaptureScale scale);

// The size to capture `source` at: scaled down into the box when larger, then made even.
PixelSize fit(CaptureScale scale, PixelSize source);

// Native for the virtual display when asked to keep it, else the box of the quality.
CaptureScale choose(DisplayQuality quality, const DisplaySource& source, bool keepNative);

}  // namespace vellox::display
