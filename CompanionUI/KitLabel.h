#pragma once

#include "CompanionUI/Presentation/MacPalette.h"

#include <QLabel>

#include <array>
#include <cstddef>
#include <utility>

namespace vellox::companion {

// A text of the kit: a `macFont` size and weight and a palette colour. Wrapping texts grow to
// their full height; one-line texts are cut with an ellipsis at the end (or in the middle).
class KitLabel : public QLabel {
public:
    enum class Lines : uint8_t { one, wrap };

    KitLabel(const QString& text, double size, double weight, Rgba colour, Lines lines,
             QWidget* parent = nullptr);

    void setColour(Rgba colour);
    void setFontSpec(double size, double weight);
    void setFont(const QFont& font);  // for the few monospaced texts
    void setElideMiddle(bool middle) { elideMiddle_ = middle; }
    void setLines(Lines lines);
    // A one-line text may shrink down to this share of its size before it is cut.
    void setMinimumScale(double scale) { minimumScale_ = scale; }
    // Makes the text a stop the keyboard reaches, to read and copy: selected with the mouse, or
    // whole with Ctrl+A, and copied with Ctrl+C. Nothing in it can be typed, so no caret is
    // drawn in it: the ring its owner draws shows the focus.
    void makeReadStop();

    QSize minimumSizeHint() const override;
    // A wrapped text's height for a width is worked out again only when the text, its font, its
    // margins or the width changed since it was last asked: layouts ask after every change
    // anywhere in their window (a readout that ticks while the pen draws), and laying a text out
    // is the dear part of a relayout.
    int heightForWidth(int width) const override;
    // Whether the text does not fit where it stands: a one-line text cut with an ellipsis (after
    // any shrinking it may do), or a wrapped one taller than its height. A text shortened in the
    // middle on purpose (codes, fingerprints) does not count.
    bool cut() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void applyLines();
    // The font a one-line text is drawn in: its own, or smaller down to the least scale to fit.
    QFont shownFont() const;
    void forgetHeights();

    // The heights last worked out, for the few widths layouts ask about (each asks at its own),
    // and what they were worked out for.
    struct HeightAnswers {
        QString text;
        QFont font;
        QMargins margins;
        int indent = 0;
        int margin = 0;
        std::array<std::pair<int, int>, 4> byWidth{
            {{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}}};  // width, height
        std::size_t next = 0;
    };

    Lines lines_;
    mutable HeightAnswers heights_;
    bool elideMiddle_ = false;
    double size_ = 12;
    double weight_ = 400;
    double minimumScale_ = 1;
};

}  // namespace vellox::companion
