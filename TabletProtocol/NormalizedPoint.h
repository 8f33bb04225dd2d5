#pragma once

namespace vellox::protocol {

// A point on the iPad surface in unit coordinates: 0, 0 at one corner, 1, 1 at the opposite one.
// Checked when built, so a NormalizedPoint always holds two finite numbers within 0...1.
class NormalizedPoint {
public:
    // Throws ProtocolValidationError: x is tested (finite, then within 0...1) before y.
    NormalizedPoint(double x, double y);

    // Without the checks, for readers whose format does not promise them (a decoded pencil sample
    // keeps what its JSON said). Prefer the checked constructor everywhere else.
    static NormalizedPoint unchecked(double x, double y) {
        NormalizedPoint point;
        point.x_ = x;
        point.y_ = y;
        return point;
    }

    double x() const { return x_; }
    double y() const { return y_; }

    bool operator==(const NormalizedPoint&) const = default;

private:
    NormalizedPoint() = default;

    double x_ = 0;
    double y_ = 0;
};

}  // namespace vellox::protocol
