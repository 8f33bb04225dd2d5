/*
 * Draws a synthetic desktop picture from the card's size, typed text and scroll offset, back to
 * front: white ground, sidebar, scrolling rows, then the typing field over them. Rendering changes
 * none of that state. Heights count upward from the bottom edge, so both lists start near the full
 * height and subtract as they go down.
 */
#include "DisplayCodec/TestCard.h"

#include <algorithm>
#include <cmath>

#include "DisplayCodec/BgraCanvas.h"

namespace vellox::display {

namespace {

constexpr Rgb white{1, 1, 1};
constexpr Rgb sidebar{0.13, 0.14, 0.17};
constexpr Rgb ink{0.08, 0.08, 0.10};
constexpr Rgb grey{0.45, 0.46, 0.50};
constexpr Rgb blue{0.05, 0.30, 0.95};
constexpr Rgb orange{0.98, 0.38, 0.00};
constexpr Rgb sidebarText{0.85, 0.86, 0.90};
constexpr Rgb field{0.95, 0.96, 0.98};

}  // namespace

std::optional<PixelBuffer> TestCard::render() const {
    auto picture = PixelBuffer::make(PixelFormat::bgra, size);
    if (!picture) return std::nullopt;
    BgraCanvas canvas(*picture);
    const auto W = static_cast<double>(size.width);
    const auto H = static_cast<double>(size.height);
    canvas.fill(white);
    // The integer division keeps the sidebar edge on a whole pixel: 100 / 5 is 20. From a width of
    // 1100 on, the cap holds it at 220.
    const double S = std::min<double>(static_cast<double>(size.width / 5), 220);
    canvas.fillRect(0, 0, S, H, sidebar);

    for (int64_t i = 0; i < size.height / 22; ++i)
        canvas.text("Sidebar item " + std::to_string(i + 1), 16,
                    std::round(H - 30 - 22 * static_cast<double>(i)), 13, sidebarText);

    const double X = std::round(S + 24);
    // Splits the scroll into whole 18-pixel rows and a rest that lifts the rows: 40 gives first
    // row 2 and offset 4.
    const int64_t firstRow = scroll / 18;
    const int64_t offset = scroll % 18;
    const int64_t rows = size.height / 18 + 2;
    for (int64_t i = 0; i < rows; ++i) {
        const double y = (H - 40) - 18 * static_cast<double>(i) + static_cast<double>(offset);
        // Row 0 of a card 100 high sits at exactly 60 and is left out; scrolled by 10 it rises to
        // 70 and is drawn.
        if (y <= 60) break;
        const int64_t n = i + firstRow;
        const std::string number = std::to_string(n);
        // Chosen by the absolute number, so a row keeps its kind while it scrolls.
        switch (n % 6) {
        case 0:
            canvas.text("Paragraph " + number +
                            ": Layers, brushes and the canvas stay crisp at one hundred percent.",
                        X, std::round(y), 13, ink);
            break;
        case 1:
            canvas.text("A link in blue text, and a warning in red text, line " + number + ".", X,
                        std::round(y), 13, blue);
            break;
        case 2:
            canvas.text("let pressure = sample.force / sample.maximumForce // " + number, X,
                        std::round(y), 12, ink, true);
            break;
        case 3:
            canvas.text("Small grey caption under a thumbnail, row " + number + ".", X,
                        std::round(y), 11, grey);
            break;
        case 4:
            canvas.text("Accent label in orange, " + number, X, std::round(y), 13, orange);
            break;
        default: canvas.fillRect(S + 24, y + 4, W - S - 48, 1, grey); break;
        }
    }

    canvas.fillRect(S + 16, 12, W - S - 40, 32, field);
    canvas.text(typed + "|", X, 22, 13, ink);
    return picture;
}

}  // namespace vellox::display
