#include "CompanionUI/KitLabel.h"

#include "CompanionUI/MacStyle.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

namespace vellox::companion {

KitLabel::KitLabel(const QString& text, double size, double weight, Rgba colour, Lines lines,
                   QWidget* parent)
    : QLabel(text, parent), lines_(lines) {
    setTextFormat(Qt::PlainText);
    setFontSpec(size, weight);
    setColour(colour);
    setTextInteractionFlags(Qt::NoTextInteraction);
    applyLines();
}

void KitLabel::applyLines() {
    setWordWrap(lines_ == Lines::wrap);
    // A whole new policy drops the height-for-width that word wrap asked for: keep it, so that a
    // wrapped text is as tall as the width it gets makes it.
    QSizePolicy policy(QSizePolicy::Preferred,
                       lines_ == Lines::one ? QSizePolicy::Fixed : QSizePolicy::Minimum);
    policy.setHeightForWidth(lines_ == Lines::wrap);
    setSizePolicy(policy);
}

void KitLabel::makeReadStop() {
    // Selectable by the keyboard, Qt would blink a caret in it as in a field one types in; Ctrl+A
    // and Ctrl+C are taken all the same.
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A text selectable by the mouse alone takes the focus only from a click.
    setFocusPolicy(Qt::StrongFocus);
}

void KitLabel::setColour(Rgba colour) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, qcolor(colour));
    p.setColor(QPalette::Text, qcolor(colour));
    setPalette(p);
}

void KitLabel::setFontSpec(double size, double weight) {
    size_ = size;
    weight_ = weight;
    setFont(macFont(size, weight));
}

void KitLabel::setLines(Lines lines) {
    lines_ = lines;
    forgetHeights();  // wrapped or not, the same text is another height
    applyLines();
    updateGeometry();
}

void KitLabel::setFont(const QFont& font) {
    QLabel::setFont(font);
    updateGeometry();
}

QSize KitLabel::minimumSizeHint() const {
    if (lines_ == Lines::wrap) return QLabel::minimumSizeHint();
    QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(QStringLiteral("…")), metrics.height());
}

int KitLabel::heightForWidth(int width) const {
    HeightAnswers& known = heights_;
    if (known.text != text() || known.margins != contentsMargins() || known.indent != indent() ||
        known.margin != margin() || known.font != font()) {
        known = {text(), font(), contentsMargins(), indent(), margin(), {}, 0};
        known.byWidth.fill({-1, 0});
    }
    for (const auto& [knownWidth, height] : known.byWidth)
        if (knownWidth == width) return height;
    const int height = QLabel::heightForWidth(width);
    known.byWidth[known.next] = {width, height};
    known.next = (known.next + 1) % known.byWidth.size();
    return height;
}

bool KitLabel::event(QEvent* event) {
    // Another style or screen may measure the same font apart.
    const QEvent::Type type = event->type();
    if (type == QEvent::StyleChange || type == QEvent::FontChange ||
        type == QEvent::ScreenChangeInternal)
        forgetHeights();
    return QLabel::event(event);
}

void KitLabel::forgetHeights() {
    heights_.byWidth.fill({-1, 0});
}

bool KitLabel::cut() const {
    const QRect area = contentsRect();
    if (text().isEmpty() || area.width() <= 0) return false;
    if (lines_ == Lines::wrap) return heightForWidth(width()) > height();
    if (elideMiddle_) return false;
    return QFontMetrics(shownFont()).horizontalAdvance(text()) > area.width();
}

QFont KitLabel::shownFont() const {
    const QRect area = contentsRect();
    QFont shown = font();
    for (double scale = 1; minimumScale_ < 1 && scale >= minimumScale_; scale -= 0.05) {
        shown = macFont(size_ * scale, weight_);
        if (QFontMetrics(shown).horizontalAdvance(text()) <= area.width()) break;
    }
    return shown;
}

void KitLabel::paintEvent(QPaintEvent* event) {
    if (lines_ == Lines::wrap) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    // Inside the margins: a label given trailing room keeps it.
    const QRect area = contentsRect();
    const QFont shown_font = shownFont();
    painter.setFont(shown_font);
    painter.setPen(palette().color(QPalette::WindowText));
    QFontMetrics metrics(shown_font);
    QString shown =
        metrics.elidedText(text(), elideMiddle_ ? Qt::ElideMiddle : Qt::ElideRight, area.width());
    painter.drawText(area, static_cast<int>(alignment()) | Qt::TextSingleLine, shown);
}

}  // namespace vellox::companion
