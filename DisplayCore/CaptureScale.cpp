/*
 * Works out capture sizes by shrinking a size into a box, never enlarging it, and rounding both
 * sides down to even numbers. choose picks a scale, box turns it into limits and fit applies them
 * to a source, while fitted does the same for a box given by the caller.
 */
#include "DisplayCore/CaptureScale.h"

#include "DisplayCore/SaturatingMath.h"

namespace vellox::display {

namespace {

int64_t evenSide(int64_t side) {
    // Clearing the lowest bit rounds down: 1081 becomes 1080. A side of 1 becomes 0, which the
    // next line lifts to 2.
    const int64_t even = side & ~int64_t{1};
    return even < 3 ? 2 : even;
}

PixelSize even(PixelSize size) {
    return {evenSide(size.width), evenSide(size.height)};
}

}  // namespace

PixelSize fitted(PixelSize box, PixelSize size) {
    using saturating::mul;
    const auto [bw, bh] = box;
    const auto [w, h] = size;
    if (bw <= 0 || bh <= 0 || w <= 0 || h <= 0) return size;
    PixelSize out = size;
    if (w > bw || h > bh) {
        // Cross products compare the aspects without fractions. For 2560x1600 in 1920x1080,
        // 2,764,800 is below 3,072,000, so height is the limit and the result is 1728x1080.
        out =
            mul(bh, w) < mul(bw, h) ? PixelSize{mul(bh, w) / h, bh} : PixelSize{bw, mul(bw, h) / w};
    }
    return even(out);
}

std::string_view rawValue(CaptureScale scale) {
    switch (scale) {
    case CaptureScale::native: return "native";
    case CaptureScale::fit1080p: return "fit1080p";
    case CaptureScale::fit1440p: return "fit1440p";
    }
    return "native";
}

std::optional<CaptureScale> captureScaleFromRaw(std::string_view raw) {
    for (const auto scale : allCaptureScales)
        if (rawValue(scale) == raw) return scale;
    return std::nullopt;
}

PixelSize box(CaptureScale scale) {
    switch (scale) {
    case CaptureScale::native: return nativeCaptureBox;
    case CaptureScale::fit1080p: return fit1080pCaptureBox;
    case CaptureScale::fit1440p: return fit1440pCaptureBox;
    }
    return nativeCaptureBox;
}

PixelSize fit(CaptureScale scale, PixelSize source) {
    using saturating::mul;
    const auto [w, h] = source;
    if (w <= 0 || h <= 0) return source;
    const auto [bw, bh] = box(scale);
    PixelSize out = source;
    if (w > bw || h > bh) {
        // Division truncates before the sides are made even: 3024x1964 in 1920x1080 gives
        // 3,265,920 / 1964 = 1662, so 1662x1080.
        out =
            mul(w, bh) < mul(h, bw) ? PixelSize{mul(w, bh) / h, bh} : PixelSize{bw, mul(h, bw) / w};
    }
    return even(out);
}

CaptureScale choose(DisplayQuality quality, const DisplaySource& source, bool keepNative) {
    // For other sources keepNative has no effect and the quality decides.
    if (keepNative && source.which() == DisplaySource::Case::virtualDisplay)
        return CaptureScale::native;
    return quality == DisplayQuality::sharp ? CaptureScale::fit1440p : CaptureScale::fit1080p;
}

}  // namespace vellox::display
