/*
 * Builds the settings rows on top of MacTile: a label beside a control, a title with an optional
 * subtitle and trailing widget, and a title row that acts as one large switch. Optional parts are
 * created only in the constructors, and the setters for a missing subtitle or dot do nothing. The
 * toggle row does not change its own state on a click or key: flip passes the wanted value to the
 * callback, and the switch moves when setOn is called. Focus rings are painted by the row, which
 * therefore repaints when focus moves.
 */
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
    label_ = new KitLabel(label, 14, 400, MacPalette::secondaryText, KitLabel::Lines::wrap);
    firstLine->addWidget(label_, 1);
    column->addLayout(firstLine);
    if (caption)
        column->addWidget(
            new KitLabel(*caption, 12, 400, MacPalette::tertiaryText, KitLabel::Lines::one));
    labelColumn_->setAccessibleDescription(hint.value_or(QString()));
    // A first width for the normal layout; whether the window is compact is asked in showEvent,
    // when the row has its place in it.
    labelColumn_->setFixedWidth(static_cast<int>(KitMetrics::rowLabelWidth(false)));
    contentLayout()->addWidget(labelColumn_, 0, Qt::AlignVCenter);

    if (control) {
        // A control without a name of its own is named by the row's label.
        if (control->accessibleName().isEmpty()) control->setAccessibleName(label);
        auto* holder = new QHBoxLayout;
        holder->setContentsMargins(0, 0, 0, 0);
        if (trailing) holder->addStretch(1);
        // A control that wants to expand gets a share of the free width; others keep their own
        // size. The stretch in front pushes a trailing control to the right edge, and the one
        // behind leaves other controls at the left.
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
    // Set again at each showing, so a row that appears in a compact window takes that window's
    // column width.
    labelColumn_->setFixedWidth(static_cast<int>(KitMetrics::rowLabelWidth(macCompact(this))));
    MacTile::showEvent(event);
}

// The tall flag is worked out twice because the base class is built before tall_ exists and cannot
// read it.
MacTitleRow::MacTitleRow(const QString& title, std::optional<QString> subtitle,
                         std::optional<CompanionStatus::Signal> signal, std::optional<QString> hint,
                         bool stacked, bool stackedRow, QWidget* trailing, QWidget* parent)
    : MacTile(false, KitMetrics::titleRowTall(subtitle.has_value(), stacked, stackedRow), stacked,
              stackedRow, parent),
      tall_(KitMetrics::titleRowTall(subtitle.has_value(), stacked, stackedRow)), stacked_(stacked),
      stackedRow_(stackedRow) {
    setHorizontal(!stacked);
    contentLayout()->setSpacing(12);

    titleColumn_ = new QWidget;
    auto* column = new QVBoxLayout(titleColumn_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    if (signal) {
        dot_ = new MacStatusDot(*signal);
        line->addWidget(dot_, 0, Qt::AlignVCenter);
    }
    title_ = new KitLabel(title, 14, 400, MacPalette::text, KitLabel::Lines::wrap);
    setKitRole(title_, KitRole::heading);
    line->addWidget(title_, 1);
    column->addLayout(line);
    if (subtitle) {
        subtitle_ =
            new KitLabel(*subtitle, 12, 400, MacPalette::secondaryText, KitLabel::Lines::wrap);
        column->addWidget(subtitle_);
    }
    titleColumn_->setAccessibleDescription(hint.value_or(QString()));
    titleColumn_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // An empty alignment lets the stacked title fill its cell; side by side, it is centred on the
    // row's height.
    contentLayout()->addWidget(titleColumn_, 1, stacked ? Qt::Alignment() : Qt::AlignVCenter);
    if (trailing) {
        contentLayout()->addWidget(trailing, 0,
                                   stacked ? Qt::AlignLeft : Qt::AlignVCenter | Qt::AlignRight);
    }
}

void MacTitleRow::setTitle(const QString& title) {
    if (title_->text() != title) title_->setText(title);
}

void MacTitleRow::setSubtitle(const QString& subtitle) {
    // A row built without a subtitle has no label to write to, so the call is ignored; it does not
    // create one.
    if (subtitle_ && subtitle_->text() != subtitle) subtitle_->setText(subtitle);
}

void MacTitleRow::setSubtitleShown(bool shown) {
    // isHidden() tells whether the label itself was hidden, even before the window is on screen,
    // when isVisible() would be false for a label that is meant to show. When it equals the
    // opposite of the wanted state, there is nothing to do.
    if (!subtitle_ || subtitle_->isHidden() != shown) return;
    subtitle_->setVisible(shown);
    // The row's height class depends on having a subtitle, so hiding it must also reshape the
    // tile; the stacked flags stay as built.
    tall_ = KitMetrics::titleRowTall(shown, stacked_, stackedRow_);
    setShape(tall_, stacked_, stackedRow_);
}

void MacTitleRow::setSignal(CompanionStatus::Signal signal) {
    if (dot_ && dot_->signal() != signal) dot_->setSignal(signal);
}

void MacTitleRow::setHint(const QString& hint) {
    if (titleColumn_->accessibleDescription() != hint) titleColumn_->setAccessibleDescription(hint);
}

void MacTitleRow::makeSubtitleAStop() {
    // Once the subtitle has strong focus the setup is skipped, so a second call does not repeat
    // it.
    if (!subtitle_ || subtitle_->focusPolicy() == Qt::StrongFocus) return;
    subtitle_->makeReadStop();
    subtitle_->installEventFilter(this);
    watchKeyboardFocus();
}

void MacTitleRow::paintEvent(QPaintEvent* event) {
    // The tile paints first, or its background would cover the ring.
    MacTile::paintEvent(event);
    if (!subtitle_ || !focusRingVisible(subtitle_)) return;
    QPainter painter(this);
    paintFocusRing(painter, QRectF(rect()), cornerRadius());
}

bool MacTitleRow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == subtitle_ &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();  // the ring round the row
    return MacTile::eventFilter(watched, event);
}

namespace {

// A hyphen inside a word does not end a line there: "avahi-daemon" wraps whole. A word joiner
// after it holds the two halves together; it draws nothing.
QString keepHyphenatedWords(const QString& text) {
    QString out;
    // Leaves room for four joiners without growing the string; more of them still fit, at the cost
    // of another allocation.
    out.reserve(text.size() + 4);
    for (qsizetype i = 0; i < text.size(); ++i) {
        out += text[i];
        // Both neighbours must be letters, so "avahi-daemon" gets a joiner while "-v", "3-4" and a
        // hyphen at the end stay as they are. The position checks come first and keep the
        // neighbour lookups inside the text.
        if (text[i] == u'-' && i > 0 && i + 1 < text.size() && text[i - 1].isLetter() &&
            text[i + 1].isLetter())
            out += QChar(0x2060);
    }
    return out;
}

// The box has no parent yet; the row's layout adopts it, and the label and the switch with it.
QWidget* toggleTrailing(KitLabel* value, MacOnOff* onOff) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The gap before the switch goes with the value.
    value->setContentsMargins(0, 0, 12, 0);
    row->addWidget(value);
    row->addWidget(onOff);
    return box;
}

}  // namespace

// The base gets no trailing widget, because the value and the switch are added below, after the
// members exist.
MacToggleRow::MacToggleRow(const QString& title, std::optional<QString> subtitle,
                           std::optional<QString> hint, bool disabled, std::optional<QString> value,
                           bool isOn, std::function<void(bool)> setIsOn, QWidget* parent)
    : MacTitleRow(title, subtitle, std::nullopt, hint, false, false, nullptr, parent),
      disabled_(disabled), value_(value.value_or(QString())),
      switch_(new MacOnOff(isOn, false, {})), setIsOn_(std::move(setIsOn)) {
    valueLabel_ =
        new KitLabel(QString(), 13, 400, MacPalette::secondaryText, KitLabel::Lines::wrap);
    showValueText(value_);
    // A missing value hides the label, while an empty text that is present leaves it shown; value_
    // is empty in both cases, so visibility is set apart from the text.
    valueLabel_->setVisible(value.has_value());
    contentLayout()->addWidget(toggleTrailing(valueLabel_, switch_), 0,
                               Qt::AlignVCenter | Qt::AlignRight);
    // The switch's own clicks pass through to the row, so the whole row is one hit area.
    switch_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The row takes the focus and speaks for the switch, so the switch itself must be neither a
    // second Tab stop nor a second voice.
    switch_->setFocusPolicy(Qt::NoFocus);
    switch_->setAnnounces(false);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(title);
    // A hint takes the place of the subtitle as the spoken description.
    setAccessibleDescription(hint ? *hint : subtitle.value_or(QString()));
    // The disabled state is fixed at construction: the row fades, lets the mouse through and takes
    // no keys, and flip checks disabled_ as well.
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

// Moves the switch without calling setIsOn_, so an owner can push its state here from within that
// callback without a loop. The row sends the checked change itself, as the switch's own
// announcements are turned off.
void MacToggleRow::setOn(bool on) {
    if (on == isOn()) return;
    switch_->setOn(on);
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void MacToggleRow::setValue(const std::optional<QString>& value) {
    const QString text = value.value_or(QString());
    // Compared with value_ and not with the label, whose text may hold joiners and would then
    // differ from the same words.
    if (text != value_) {
        value_ = text;
        showValueText(text);
        // The value is read as the start of the row's description: say the new one.
        announceDescription(this);
    }
    // Hidden while there is a value, or shown while there is none: either mismatch is put right
    // here.
    if (valueLabel_->isHidden() == value.has_value()) valueLabel_->setVisible(value.has_value());
}

void MacToggleRow::showValueText(const QString& text) {
    // The joiners are for the line breaks only: what is read out is the words as written.
    valueLabel_->setAccessibleName(text);
    valueLabel_->setText(keepHyphenatedWords(text));
}

void MacToggleRow::setHint(const QString& hint) {
    if (hint == accessibleDescription()) return;
    setAccessibleDescription(hint);
}

// Asks for the opposite of the shown state and changes nothing itself: a row that is on calls
// setIsOn_(false), and isOn() stays true until setOn(false).
void MacToggleRow::flip() {
    if (!disabled_ && setIsOn_) setIsOn_(!isOn());
}

void MacToggleRow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Holding the key flips once; the repeats are accepted without effect, so they do not
        // reach the parent.
        if (!event->isAutoRepeat()) flip();
        event->accept();
        return;
    default: MacTitleRow::keyPressEvent(event);
    }
}

void MacToggleRow::focusInEvent(QFocusEvent* event) {
    // The ring depends on the focus, so both gaining and losing it call for a repaint.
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
    // Accepting the press makes this row the receiver of the matching release, where the flip
    // happens. The default handler would pass the press on to the parent.
    event->accept();
}

void MacToggleRow::mouseReleaseEvent(QMouseEvent* event) {
    // Dragging off the row before letting go cancels the click, as on an ordinary button.
    if (event->button() != Qt::LeftButton || !rect().contains(event->pos())) return;
    flip();
}

}  // namespace vellox::companion
