/*
 * Shows a command as wrapped monospace text that is selected and copied as a whole. lines() alone
 * decides the breaks: heightForWidth() counts its result and paintEvent() draws it, so height and
 * drawing agree as long as both use the same font and margins. There is no selection state to
 * keep, as the highlight simply follows the focus. Copying takes text() rather than the wrapped
 * lines, so the breaks do not reach the clipboard.
 */
#include "CompanionUI/CommandText.h"

#include "CompanionUI/MacStyle.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

namespace vellox::companion {

namespace {

constexpr int sidePadding = 6;  // room for the focus ring beside the text
constexpr int endPadding = 4;   // and above and below it

// How many characters of `text`, from its start, fit in `width`: at least one, never half of a
// surrogate pair.
qsizetype fitting(const QString& text, const QFontMetrics& metrics, int width) {
    // Starting at one keeps the loop in lines() moving even when the width is narrower than a
    // single character.
    qsizetype count = 1;
    while (count < text.size() && metrics.horizontalAdvance(text.left(count + 1)) <= width)
        ++count;
    // A cut just after a high surrogate takes the low one too, even if that makes the piece
    // slightly too wide.
    if (count < text.size() && text.at(count - 1).isHighSurrogate()) ++count;
    return count;
}

}  // namespace

CommandText::CommandText(const QString& command, QWidget* parent)
    : KitLabel(command, 12, 400, MacPalette::text, KitLabel::Lines::wrap, parent) {
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    setFont(mono);
    // heightForWidth(), sizeHint() and the contentsRect() used for painting all read these margins
    // back, so this is the one place to change them.
    setContentsMargins(sidePadding, endPadding, sidePadding, endPadding);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(command);
    auto* copyAction = new QAction(QStringLiteral("Copy"), this);
    connect(copyAction, &QAction::triggered, this, [this] { copy(); });
    addAction(copyAction);
    // With this policy Qt builds the context menu from the widget's actions, which is why the
    // action is added to the widget.
    setContextMenuPolicy(Qt::ActionsContextMenu);
    watchKeyboardFocus();
}

// Greedy wrapping. With room for six characters, "ls -l /tmp" becomes "ls -l " and "/tmp": "ls -l"
// takes five, and adding "/tmp" would need ten.
std::vector<QString> CommandText::lines(const QString& text, const QFontMetrics& metrics,
                                        int width) {
    std::vector<QString> out;
    QString line;
    qsizetype at = 0;
    while (at < text.size()) {
        // The next word with the spaces after it.
        qsizetype end = at;
        while (end < text.size() && text.at(end) != u' ')
            ++end;
        const QString bare = text.mid(at, end - at);
        while (end < text.size() && text.at(end) == u' ')
            ++end;
        const QString word = text.mid(at, end - at);
        // Measured without the word's trailing spaces, which may hang past the edge and so do not
        // force a break.
        if (!line.isEmpty() && metrics.horizontalAdvance(line + bare) > width) {
            out.push_back(line);
            line.clear();
        }
        if (line.isEmpty()) {
            // Alone on its line: a word wider than the line is cut where it must be.
            QString rest = word;
            // The length check ends the loop at the last character. Without it, a negative width,
            // as in a widget narrower than its margins, would push empty pieces for ever.
            while (metrics.horizontalAdvance(rest.trimmed()) > width && rest.trimmed().size() > 1) {
                const qsizetype count = fitting(rest, metrics, width);
                out.push_back(rest.left(count));
                rest = rest.mid(count);
            }
            // The remainder stays open, so the following words can still join it.
            line = rest;
        } else {
            line += word;
        }
        at = end;
    }
    // Empty text gives one empty line, so the widget keeps the height of a line.
    if (!line.isEmpty() || out.empty()) out.push_back(line);
    return out;
}

void CommandText::copy() const {
    QApplication::clipboard()->setText(text());
}

int CommandText::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const QFontMetrics metrics(font());
    const auto count =
        static_cast<int>(lines(text(), metrics, width - m.left() - m.right()).size());
    return count * metrics.lineSpacing() + m.top() + m.bottom();
}

QSize CommandText::sizeHint() const {
    const QMargins m = contentsMargins();
    const QFontMetrics metrics(font());
    // At most a terminal's 80 columns wide; a layout gives it what it has.
    const int width = std::min(metrics.horizontalAdvance(text()),
                               80 * metrics.horizontalAdvance(QLatin1Char('m'))) +
                      m.left() + m.right();
    // The margins added to the width are taken off again in heightForWidth(), so text of up to 80
    // columns is measured at its full width and longer text already counts its wrapped lines.
    return {width, heightForWidth(width)};
}

void CommandText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    const QFontMetrics metrics(font());
    const std::vector<QString> shown = lines(text(), metrics, area.width());
    // Focused, it is selected whole: what Ctrl+C copies.
    const bool selected = hasFocus();
    int top = area.top();
    for (const QString& line : shown) {
        if (selected)
            painter.fillRect(QRect(area.left(), top, metrics.horizontalAdvance(line.trimmed()),
                                   metrics.lineSpacing()),
                             palette().color(QPalette::Highlight));
        painter.setPen(
            palette().color(selected ? QPalette::HighlightedText : QPalette::WindowText));
        painter.setFont(font());
        // Drawing at a point places the baseline there, hence the ascent added to the line's top.
        painter.drawText(QPoint(area.left(), top + metrics.ascent()), line);
        top += metrics.lineSpacing();
    }
    if (focusRingVisible(this)) paintFocusRing(painter, QRectF(rect()), 6);
}

void CommandText::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copy();
        event->accept();
        return;
    }
    // It is always selected whole.
    if (event->matches(QKeySequence::SelectAll)) {
        event->accept();
        return;
    }
    KitLabel::keyPressEvent(event);
}

void CommandText::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    // Selected whole, as a terminal selects: the middle button pastes it.
    QClipboard* clipboard = QApplication::clipboard();
    if (clipboard->supportsSelection()) clipboard->setText(text(), QClipboard::Selection);
    event->accept();
}

void CommandText::focusInEvent(QFocusEvent* event) {
    KitLabel::focusInEvent(event);
    // The highlight depends on hasFocus(), so a change of focus needs a repaint.
    update();
}

void CommandText::focusOutEvent(QFocusEvent* event) {
    KitLabel::focusOutEvent(event);
    update();
}

}  // namespace vellox::companion
