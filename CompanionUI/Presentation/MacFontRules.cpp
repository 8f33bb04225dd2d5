#include "CompanionUI/Presentation/MacFontRules.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace vellox::companion::MacFontRules {

namespace {

std::string shortest(double value) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc{}) return "0.0";
    std::string text(buffer, end);
    // to_chars writes 12 as "12", which becomes "12.0" here, while 10.5 and 1e+20 already show a
    // point or exponent. The finite check keeps "inf" and "nan" from gaining a suffix.
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string key(double size, double weight) { return shortest(size) + "-" + shortest(weight); }

SystemWeight fallbackWeight(double weight) {
    if (weight < 350) return SystemWeight::light;
    if (weight < 450) return SystemWeight::regular;
    if (weight < 550) return SystemWeight::medium;
    return SystemWeight::semibold;
}

}  // namespace vellox::companion::MacFontRules
