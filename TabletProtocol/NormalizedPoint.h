#pragma once

namespace vellox::protocol {

// A point on the iPad surface in unit coordinates: 0, 0 at one corner, 1, 1 at the opposite one.
// Checked when built, so a NormalizedPoint always holds two finite numbers within 0...1.
class NormalizedPoint {
public:
    // Throws ProtocolValidationError: x is tested (finite, then within 0...1) before y.
    NormalizedPoint(double x, double y);

    double x() const { return x_; }
    double y() const { return y_; }

    bool operator==(const NormalizedPoint&) const = default;

private:
    double x_;
    double y_;
};

} // namespace vellox::protocol
