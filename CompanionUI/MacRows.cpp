#include "CompanionUI/MacRows.h"

#include "CompanionUI/KitAccessibility.h"
#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacStatus.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MacSwitch.h"
#include "CompanionUI/Presentation/KitMetrics.h"

#include <QAccessible>
#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace vellox::companion {

MacRow::MacRow(const QString& label, std::optional<QString> caption, std::optional<QString> hint,
               std::optional<CompanionStatus::Signal> signal, bool trailing, QWidget* control,
               QWidget* parent)
    : MacTile(false, false, false, false, parent) {
    setHorizontal(true);
    contentLayout()->setSpacing(12);

    labelColumn_ = new QWidget;
    auto* column = new QVBoxLayout(labelColumn_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* firstLine = new QHBoxLayout;
    firstLine->setSpacing(7);
    if (signal) firstLine->addWidget(new MacStatusDot(*signal), 0, Qt::AlignVCenter);
    auto* text = new KitLabel(label, 14, 400, MacPalette::secondaryText, KitLabel::Lines::wrap);
    firstLine->addWidget(text, 1);
    column->addLayout(firstLine);
    if (caption)
        column->addWidget(
            new KitLabel(*caption, 12, 400, MacPalette::tertiaryText, KitLabel::Lines::one));
    labelColumn_->setAccessibleDescription(hint.value_or(QString()));
    labelColumn_->setFixedWidth(static_cast<int>(KitMetrics::rowLabelWidth(false)));
    contentLayout()->addWidget(labelColumn_, 0, Qt::AlignVCenter);

    if (control) {
        // A control without a name of its own is named by the row's label.
        if (control->accessibleName().isEmpty()) control->setAccessibleName(label);
        auto* holder = new QHBoxLayout;
        holder->setContentsMargins(0, 0, 0, 0);
        if (trailing) holder->addStretch(1);
        holder->addWidget(
            control, control->sizePolicy().horizontalPolicy() == QSizePolicy::Expanding ? 1 : 0);
        if (!trailing) holder->addStretch(0);
        contentLayout()->addLayout(holder, 1);
    }
}

int MacRow::labelColumnWidth() const {
    return labelColumn_->width();
}

void MacRow::showEvent(QShowEvent* event) {
    labelColumn_->setFixedWidth(static_cast<int>(KitMetrics::rowLabelWidth(macCompact(this))));
    MacTile::showEvent(event);
}

MacTitleRow::MacTitleRow(const QString& title, std::optional<QString> subtitle,
                         std::optional<CompanionStatus::Signal> signal, std::optional<QString> hint,
                         bool stacked, bool stackedRow, QWidget* trailing, QWidget* parent)
    : MacTile(false, KitMetrics::titleRowTall(subtitle.has_value(), stacked, stackedRow), stacked,
              stackedRow, parent),
      tall_(KitMetrics::titleRowTall(subtitle.has_value(), stacked, stackedRow)) {
    setHorizontal(!stacked);
    contentLayout()->setSpacing(12);

    auto* titleColumn = new QWidget;
    auto* column = new QVBoxLayout(titleColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    if (signal) line->addWidget(new MacStatusDot(*signal), 0, Qt::AlignVCenter);
    title_ = new KitLabel(title, 14, 400, MacPalette::text, KitLabel::Lines::wrap);
    line->addWidget(title_, 1);
    column->addLayout(line);
    if (subtitle) {
        subtitle_ =
            new KitLabel(*subtitle, 12, 400, MacPalette::secondaryText, KitLabel::Lines::wrap);
        column->addWidget(subtitle_);
    }
    titleColumn->setAccessibleDescription(hint.value_or(QString()));
    titleColumn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    contentLayout()->addWidget(titleColumn, 1, stacked ? Qt::Alignment() : Qt::AlignVCenter);
    if (trailing) {
        contentLayout()->addWidget(trailing, 0,
                                   stacked ? Qt::AlignLeft : Qt::AlignVCenter | Qt::AlignRight);
    }
}

namespace {

// A hyphen inside a word does not end a line there: "avahi-daemon" wraps whole. A word joiner
// after it holds the two halves together; it draws nothing.
QString keepHyphenatedWords(const QString& text) {
    QString out;
    out.reserve(text.size() + 4);
    for (qsizetype i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == u'-' && i > 0 && i + 1 < text.size() && text[i - 1].isLetter() &&
            text[i + 1].isLetter())
            out += QChar(0x2060);
    }
    return out;
}

QWidget* toggleTrailing(std::optional<QString> value, MacOnOff* onOff) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    if (value) {
        auto* text = new KitLabel(keepHyphenatedWords(*value), 13, 400, MacPalette::secondaryText,
                                  KitLabel::Lines::wrap);
        text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(text);
        row->addSpacing(12);
    }
    row->addWidget(onOff);
    return box;
}

}  // namespace

MacToggleRow::MacToggleRow(const QString& title, std::optional<QString> subtitle,
                           std::optional<QString> hint, bool disabled, std::optional<QString> value,
                           bool isOn, std::function<void(bool)> setIsOn, QWidget* parent)
    : MacTitleRow(title, subtitle, std::nullopt, hint, false, false, nullptr, parent),
      disabled_(disabled), value_(value.value_or(QString())),
      switch_(new MacOnOff(isOn, false, {})), setIsOn_(std::move(setIsOn)) {
    contentLayout()->addWidget(toggleTrailing(value, switch_), 0,
                               Qt::AlignVCenter | Qt::AlignRight);
    // The switch's own clicks pass through to the row, so the whole row is one hit area.
    switch_->setAttribute(Qt::WA_TransparentForMouseEvents);
    switch_->setFocusPolicy(Qt::NoFocus);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(title);
    setAccessibleDescription(hint ? *hint : subtitle.value_or(QString()));
    if (disabled) {
        auto* fade = new QGraphicsOpacityEffect(this);
        fade->setOpacity(0.45);
        setGraphicsEffect(fade);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setEnabled(false);
    }
    setCursor(Qt::PointingHandCursor);
    watchKeyboardFocus();
    adoptKitAccessible(this);
}

bool MacToggleRow::isOn() const {
    return switch_->isOn();
}

void MacToggleRow::setOn(bool on) {
    if (on == isOn()) return;
    switch_->setOn(on);
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void MacToggleRow::flip() {
    if (!disabled_ && setIsOn_) setIsOn_(!isOn());
}

void MacToggleRow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!event->isAutoRepeat()) flip();
        event->accept();
        return;
    default: MacTitleRow::keyPressEvent(event);
    }
}

void MacToggleRow::focusInEvent(QFocusEvent* event) {
    update();
    MacTitleRow::focusInEvent(event);
}

void MacToggleRow::focusOutEvent(QFocusEvent* event) {
    update();
    MacTitleRow::focusOutEvent(event);
}

void MacToggleRow::paintEvent(QPaintEvent* event) {
    MacTitleRow::paintEvent(event);
    if (!focusRingVisible(this)) return;
    QPainter painter(this);
    paintFocusRing(painter, QRectF(rect()), cornerRadius());
}

void MacToggleRow::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void MacToggleRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !rect().contains(event->pos())) return;
    flip();
}

}  // namespace vellox::companion
