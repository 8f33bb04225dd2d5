/*
 * Builds four small text widgets: a caption with a note, a footnote, a copyable code and a text
 * link. The first two only arrange labels, while the code and the link paint themselves and answer
 * keys. For the code, mouse, keyboard and menu all end in select and copy; the selection is a
 * single flag for the whole text, and select is where it changes, is reported and is repainted.
 * Its size hints and its painting share codeFont and the same side margins, so a change to one has
 * to be made in the other.
 */
#include "CompanionUI/MacText.h"

#include "CompanionUI/KitAccessibility.h"
#include "CompanionUI/KitFocus.h"
#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/Presentation/KitMetrics.h"

#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

namespace vellox::companion {

MacCap::MacCap(const QString& title, std::optional<QString> note, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 0);
    row->setSpacing(8);
    auto* heading = new KitLabel(title, 12, 400, MacPalette::secondaryText, KitLabel::Lines::one);
    setKitRole(heading, KitRole::heading);
    row->addWidget(heading, 0, Qt::AlignBaseline);
    row->addStretch(1);
    // Made even without a note, so setNote only has to change text and visibility. An empty string
    // still counts as a note; only nullopt hides the label.
    note_ = new KitLabel(note.value_or(QString()), 12, 400, MacPalette::tertiaryText,
                         KitLabel::Lines::one);
    note_->setVisible(note.has_value());
    row->addWidget(note_, 0, Qt::AlignBaseline);
}

void MacCap::setNote(std::optional<QString> note) {
    if (note && note_->text() != *note) note_->setText(*note);
    // True when the label is hidden though there is a note, or shown though there is none.
    // isHidden reads the label's own flag, where isVisible would also be false while a parent is
    // not yet shown.
    if (note_->isHidden() == note.has_value()) note_->setVisible(note.has_value());
}

std::optional<QString> MacCap::note() const {
    if (note_->isHidden()) return std::nullopt;
    return note_->text();
}

MacFoot::MacFoot(const QString& text, QWidget* parent) : QWidget(parent) {
    auto* box = new QHBoxLayout(this);
    // The negative top padding is taken by the host's spacing; laid out here as none.
    box->setContentsMargins(4, 0, 4, 0);
    label_ = new KitLabel(text, 12, 400, MacPalette::secondaryText, KitLabel::Lines::wrap);
    box->addWidget(label_);
}

MacCode::MacCode(const QString& code, const QString& spokenPrefix, QWidget* parent)
    : QWidget(parent), prefix_(spokenPrefix) {
    setFixedHeight(46);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Takes focus by click as well as by Tab, so Ctrl+C works right after a click.
    setFocusPolicy(Qt::StrongFocus);
    watchKeyboardFocus();
    markQuiet(this);  // read or copied, never pressed
    setCode(code);
    adoptKitAccessible(this);
}

void MacCode::select(bool selected) {
    // Stops a second report when an already selected code is clicked again.
    if (selected_ == selected) return;
    selected_ = selected;
    // A selected code of 6 characters is reported as 0 to 6, a cleared one as 0 to 0.
    QAccessibleTextSelectionEvent event(this, 0, selected ? static_cast<int>(code_.size()) : 0);
    QAccessible::updateAccessibility(&event);
    update();
}

// Takes the whole code whether or not it is selected. An empty code leaves the clipboard as it
// was.
void MacCode::copy() const {
    if (!code_.isEmpty()) QGuiApplication::clipboard()->setText(code_);
}

QMenu* MacCode::createContextMenu() {
    auto* menu = new QMenu(this);
    styleKitMenu(menu);
    QAction* copyAction = menu->addAction(QStringLiteral("Copy"), [this] { copy(); });
    copyAction->setShortcut(QKeySequence::Copy);
    // Settled when the menu is built, which is why contextMenuEvent builds a new one each time.
    copyAction->setEnabled(!code_.isEmpty());
    QAction* all = menu->addAction(QStringLiteral("Select All"), [this] { select(true); });
    all->setShortcut(QKeySequence::SelectAll);
    return menu;
}

void MacCode::mousePressEvent(QMouseEvent* event) {
    select(true);
    QWidget::mousePressEvent(event);
}

void MacCode::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::SelectAll)) {
        select(true);
    } else {
        // Other keys go to the base class and from there on to the parent.
        return QWidget::keyPressEvent(event);
    }
    event->accept();
}

void MacCode::contextMenuEvent(QContextMenuEvent* event) {
    // Selected first, so the user sees what Copy will take.
    select(true);
    QMenu* menu = createContextMenu();
    // popup returns at once while the menu is still open, so the menu has to delete itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void MacCode::focusInEvent(QFocusEvent* event) {
    // Only arrival by keyboard selects here. A click does so in mousePressEvent, and focus coming
    // back from the context menu leaves the selection as it is.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason ||
                     event->reason() == Qt::BacktabFocusReason ||
                     event->reason() == Qt::ShortcutFocusReason;
    if (keyboardFocus_) select(true);
    QWidget::focusInEvent(event);
}

void MacCode::focusOutEvent(QFocusEvent* event) {
    keyboardFocus_ = false;
    // A context menu takes the focus for a moment; the selection stays for its Copy.
    if (event->reason() != Qt::PopupFocusReason) select(false);
    QWidget::focusOutEvent(event);
}

void MacCode::setCode(const QString& code) {
    code_ = code;
    // The spoken name holds the code, so it has to be renewed along with it.
    nameCode(this, prefix_, code, CodeReading::characters);
    update();
}

namespace {

// Measuring and painting both go through here, so their widths agree. The 3.6 is added after each
// character and does not shrink with the size; paintEvent counts on it for centring.
QFont codeFont(double size) {
    QFont font = macMonoFont(size, QFont::Medium);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 3.6);
    return font;
}

}  // namespace

QSize MacCode::sizeHint() const {
    QFontMetricsF metrics(codeFont(20));
    return QSize(static_cast<int>(metrics.horizontalAdvance(code_) + 32 + 1), 46);
}

// Measured at 14, the smallest size paintEvent goes down to, so at this width the code still fits
// without being elided.
QSize MacCode::minimumSizeHint() const {
    QFontMetricsF metrics(codeFont(14));
    return QSize(static_cast<int>(metrics.horizontalAdvance(code_) + 32 + 1), 46);
}

void MacCode::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    MenuGlass glass = menuGlass(this);
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    painter.fillPath(capsule, qcolor(macOnTile(this) ? raisedFill(glass) : insetFill(glass)));

    // Shrinks down to 70 % before the code would be cut.
    double available = width() - 32;
    double size = 20;
    QFont font = codeFont(size);
    // Goes from 20 down to 14 in steps of 0.5, at most 12 rounds. If the code is still too wide at
    // 14, the elision below cuts it.
    while (size > 14 && QFontMetricsF(font).horizontalAdvance(code_) > available) {
        size -= 0.5;
        font = codeFont(size);
    }
    QFontMetricsF metrics(font);
    QString shown = metrics.elidedText(code_, Qt::ElideRight, available);
    // Tracking adds space after the last character too; centre on the ink, not the advance.
    QRectF area(16 + 1.8, 0, available, height());
    if (selected_ && !shown.isEmpty()) {
        // Leaves out the space after the last character, so the band sits evenly round the visible
        // text: an advance of 120 gives 116.4 of ink and a band 124.4 wide.
        double ink = std::min(available, metrics.horizontalAdvance(shown) - 3.6);
        QRectF band(area.center().x() - ink / 2 - 4, height() / 2.0 - metrics.height() / 2 - 1,
                    ink + 8, metrics.height() + 2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(qcolor(white(0.24)));
        painter.drawRoundedRect(band, 4, 4);
    }
    painter.setFont(font);
    painter.setPen(qcolor(MacPalette::text));
    painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, shown);
    if (focusRingVisible(this)) paintFocusRing(painter, QRectF(rect()), height() / 2.0);
}

MacLinkButton::MacLinkButton(const QString& title, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent) {
    setText(title);
    setFont(macFont(12, 400));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    watchKeyboardFocus();
    setAccessibleName(title);
    // Calling an empty std::function throws, so without an action nothing is connected.
    if (action) QObject::connect(this, &QAbstractButton::clicked, this, [action] { action(); });
}

// A little room around the text for the focus ring.
constexpr int linkPadX = 4;
constexpr int linkPadY = 2;

// With the fixed size policy this is the size a layout gives the button: a text 50 wide makes 50 +
// 1 + 8 = 59.
QSize MacLinkButton::sizeHint() const {
    QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(text()) + 1 + 2 * linkPadX,
                 metrics.height() + 2 * linkPadY);
}

void MacLinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QFont f = font();
    bool lit = hovering_ || focusRingVisible(this);
    f.setUnderline(lit);
    painter.setFont(f);
    painter.setPen(qcolor(lit ? MacPalette::text : MacPalette::secondaryText));
    painter.drawText(rect().adjusted(linkPadX, 0, -linkPadX, 0),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    if (focusRingVisible(this)) paintFocusRing(painter, QRectF(rect()), 6);
}

void MacLinkButton::keyPressEvent(QKeyEvent* event) {
    // QAbstractButton presses on Space by itself; Return and Enter are added here. click() emits
    // clicked and so runs the action. Repeats are accepted without a click, so holding the key
    // acts once.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && isEnabled()) {
        if (!event->isAutoRepeat()) click();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void MacLinkButton::enterEvent(QEnterEvent*) {
    hovering_ = true;
    update();
}

void MacLinkButton::leaveEvent(QEvent*) {
    hovering_ = false;
    update();
}

}  // namespace vellox::companion
