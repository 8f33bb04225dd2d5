/*
 * Draws the kit's read-only display pieces: a text capsule, a strip of stats columns, a framed
 * well, a small chip, a drag handle and a dot grid. The widgets paint their own shapes in
 * paintEvent, mostly through fillRounded, while the field and the stats leave their text to child
 * labels laid over that paint. Text setters compare with the shown text first, so an unchanged
 * value causes no new layout or repaint. The stats strip keeps its items and its column widgets in
 * step: items of the same shape go into the existing columns, and another shape rebuilds them.
 */
#include "CompanionUI/MacDisplays.h"

#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/Presentation/KitMetrics.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vellox::companion {

namespace {

// The radius is cut to half the shorter side, so a very short bar stays a clean round shape: at
// radius 1.5, a bar 2 wide and 3 high is drawn with radius 1.
void fillRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& colour) {
    QPainterPath path;
    double r = std::min({radius, rect.width() / 2, rect.height() / 2});
    path.addRoundedRect(rect, r, r);
    painter.fillPath(path, colour);
}

// One stats column: label, value and an optional bar, with the separator painted by the strip.
class StatsColumn : public QWidget {
public:
    explicit StatsColumn(const MacStats::Item& item) : bar_(item.bar) {
        auto* stack = new QVBoxLayout(this);
        stack->setContentsMargins(14, 0, 14, 0);
        stack->setSpacing(0);
        label_ = new KitLabel(item.label, 12, 400, MacPalette::secondaryText, KitLabel::Lines::one);
        stack->addWidget(label_);
        stack->addSpacing(3);
        value_ = new KitLabel(item.value, 15, 500, MacPalette::text, KitLabel::Lines::one);
        stack->addWidget(value_);
        // Five pixels of gap and three of bar. paintEvent draws the bar in the bottom three rows
        // of the column, so without this space it would lie under the value label.
        if (bar_) stack->addSpacing(5 + 3);
        setAccessibleName(item.label);
        setAccessibleDescription(item.value);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

    // The same shape (a bar or none) with new words and share.
    void setItem(const MacStats::Item& item) {
        if (label_->text() != item.label) {
            label_->setText(item.label);
            setAccessibleName(item.label);
        }
        if (value_->text() != item.value) {
            value_->setText(item.value);
            setAccessibleDescription(item.value);
        }
        // Only the share can differ here, not whether there is a bar: MacStats::setItems checks
        // sameShape first, and the space for a bar is reserved in the constructor alone.
        if (bar_ != item.bar) {
            bar_ = item.bar;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!bar_) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The 14 on either side matches the layout margins, so the bar lines up with the text. A
        // column 128 wide has a track of 100, and a fraction of 0.25 fills 25 of it.
        QRectF track(14, height() - 3, width() - 28, 3);
        fillRounded(painter, track, 1.5, qcolor(MacPalette::barTrack));
        double f = KitMetrics::statsBarFraction(*bar_);
        if (f > 0)
            fillRounded(painter, QRectF(track.left(), track.top(), track.width() * f, 3), 1.5,
                        qcolor(MacPalette::bright));
    }

private:
    // Empty means no bar at all; a bar whose fraction is 0 still shows its track.
    std::optional<double> bar_;
    KitLabel* label_;
    KitLabel* value_;
};

}  // namespace

// Builds the capsule as one row: the label takes the spare width and the trailing widget, which
// may be null, keeps its own. The layout makes both of them children of the field, so the field
// owns them from here on.
MacField::MacField(const QString& text, bool mono, QWidget* trailing, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setSpacing(8);
    row->setContentsMargins(14, 0, trailing ? 3 : 14, 0);
    auto* label = new KitLabel(text, 12, 400, MacPalette::secondaryText, KitLabel::Lines::one);
    if (mono) {
        QFont font = macMonoFont(12, QFont::Normal);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0.48);
        label->setFont(font);
    }
    label->setElideMiddle(true);
    // The text is a Tab stop; the ring goes round the whole field, as on every kit control.
    label->makeReadStop();
    watchKeyboardFocus();
    text_ = label;
    // Focus lands on the label and not on the field, so the field listens to the label's events to
    // know when its ring has to be redrawn.
    label->installEventFilter(this);
    row->addWidget(label, 1);
    if (trailing) row->addWidget(trailing);
    setFixedHeight(34);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void MacField::setText(const QString& text) {
    // The cast holds because text_ is set once, in the constructor, and to a KitLabel.
    auto* label = static_cast<KitLabel*>(text_);
    if (label->text() != text) label->setText(text);
}

// Read back from the layout, so it follows the constructor's choice: 3 beside a trailing widget,
// 14 without one.
int MacField::rightPadding() const {
    return layout()->contentsMargins().right();
}

void MacField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A radius of half the height makes the ends full half circles: 17 at the fixed height of 34.
    fillRounded(painter, QRectF(rect()), height() / 2.0,
                qcolor(restingControlFill(menuGlass(this))));
    if (focusRingVisible(text_)) paintFocusRing(painter, QRectF(rect()), height() / 2.0);
}

bool MacField::eventFilter(QObject* watched, QEvent* event) {
    // The event is only observed and then passed on, so the label still handles its own focus
    // change.
    if (watched == text_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

MacStats::MacStats(std::vector<Item> items, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 11, 0, 11);
    row->setSpacing(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The layout must be in place by now, because rebuild adds the columns to it. With no columns
    // yet, this first call goes to rebuild whatever the items are.
    setItems(items);
}

// Changing columns in place keeps the widgets and their labels alive across frequent updates.
// items_ is replaced on both paths, since the next call measures its shape against it.
void MacStats::setItems(const std::vector<Item>& items) {
    if (!columns_.empty() && sameShape(items)) {
        for (std::size_t i = 0; i < items.size(); ++i)
            static_cast<StatsColumn*>(columns_[i])->setItem(items[i]);
        items_ = items;
        return;
    }
    items_ = items;
    rebuild();
}

// Compares the count and the presence of bars, not the values. A strip with bars on columns one
// and two matches new shares for both, but not items whose second bar is gone.
bool MacStats::sameShape(const std::vector<Item>& items) const {
    if (items.size() != items_.size()) return false;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].bar.has_value() != items_[i].bar.has_value()) return false;
    return true;
}

void MacStats::rebuild() {
    // Deleting a widget also takes it out of its layout. The pointers left in columns_ are dead
    // after this loop, so the list is cleared before new columns go in.
    for (QWidget* column : columns_)
        delete column;
    columns_.clear();
    for (const auto& item : items_) {
        auto* column = new StatsColumn(item);
        layout()->addWidget(column);
        columns_.push_back(column);
    }
    update();
}

void MacStats::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillRounded(painter, QRectF(rect()), 22, qcolor(insetFill(menuGlass(this))));
    // Starts at the second column, as each hairline stands on a column's left edge: three columns
    // get two lines.
    for (std::size_t i = 1; i < columns_.size(); ++i) {
        QRect column = columns_[i]->geometry();
        painter.fillRect(QRectF(column.left(), column.top(), 1, column.height()),
                         qcolor(MacPalette::hairline));
    }
}

// A null content leaves an empty well. The height is cut to whole pixels, so 120.9 becomes 120.
MacPreview::MacPreview(double height, QWidget* content, QWidget* parent) : QWidget(parent) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    if (content) box->addWidget(content);
    setFixedHeight(static_cast<int>(height));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void MacPreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillRounded(painter, QRectF(rect()), 22, qcolor(MacPalette::previewBackground));
    painter.setPen(QPen(qcolor(MacPalette::hairline), 1));
    painter.setBrush(Qt::NoBrush);
    // The line is 1 wide and centred on its path, so the half-pixel inset keeps all of it inside
    // the widget. The radius shrinks by the same half, from 22 to 21.5, to stay parallel with the
    // fill's edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 21.5, 21.5);
}

MacChip::MacChip(const QString& text, Rgba ink, QWidget* parent)
    : QWidget(parent), text_(text), ink_(ink) {
    setFixedHeight(26);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);
}

void MacChip::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    // The width policy is Fixed, so the layout gives the chip a new width only after it is told
    // that sizeHint has changed.
    updateGeometry();
    update();
}

QSize MacChip::sizeHint() const {
    // 22 is the padding of 11 on each side that paintEvent takes off again, plus one spare pixel:
    // a text 40 wide gives 63. The font must be the same as in paintEvent, or the text no longer
    // fits.
    return QSize(QFontMetrics(macFont(12, 400)).horizontalAdvance(text_) + 22 + 1, 26);
}

void MacChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillRounded(painter, QRectF(rect()), 13, qcolor(Rgba{20, 20, 23, 0.72}));
    painter.setFont(macFont(12, 400));
    painter.setPen(qcolor(ink_));
    painter.drawText(QRectF(rect()).adjusted(11, 0, -11, 0), Qt::AlignCenter | Qt::TextSingleLine,
                     text_);
}

GripDots::GripDots(QWidget* parent) : QWidget(parent) {
    setFixedSize(12, 18);
}

void GripDots::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(qcolor(MacPalette::tertiaryText));
    // The centres are asked for without a size, so they rely on the fixed 12 × 18 set in the
    // constructor.
    for (auto [x, y] : KitMetrics::gripDotCentres())
        painter.drawEllipse(QPointF(x, y), 1.3, 1.3);
}

DotGrid::DotGrid(double spacing, double radius, Rgba colour, QWidget* parent)
    : QWidget(parent), spacing_(spacing), radius_(radius), colour_(colour) {
    // Clicks go through the grid to the widget beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void DotGrid::paintEvent(QPaintEvent*) {
    // The path keeps Qt's default odd-even fill, under which shapes that overlap leave a hole
    // where they cross, so the radius has to be small enough for the dots to stay apart.
    QPainterPath dots;
    for (auto [x, y] : KitMetrics::dotGridCentres(width(), height(), spacing_))
        dots.addEllipse(QPointF(x, y), radius_, radius_);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(dots, qcolor(colour_));
}

}  // namespace vellox::companion
