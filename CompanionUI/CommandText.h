#pragma once

#include "CompanionUI/KitLabel.h"

#include <vector>

class QFontMetrics;

namespace vellox::companion {

// A command or a line of a file for the user to type or copy, in monospace. It wraps only between
// its words, at spaces, so no token ("--sysname-match=uinput", "/etc/udev/rules.d/…") is split
// across lines; a word wider than the whole line is cut where it must. A stop of the keyboard:
// focused, it shows itself selected whole, with the kit's ring when the keyboard brought the
// focus there, and Ctrl+C (or Copy in its menu) copies it exactly as written. A click selects it
// whole too, for the middle button to paste. Main thread only.
class CommandText : public KitLabel {
public:
    explicit CommandText(const QString& command, QWidget* parent = nullptr);

    // The lines `text` is drawn on in `width` pixels: breaks only after a space (the space stays
    // at the end of its line), and inside a word only when the word alone is wider than the line.
    static std::vector<QString> lines(const QString& text, const QFontMetrics& metrics, int width);
    // Puts the whole text on the clipboard.
    void copy() const;

    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

}  // namespace vellox::companion
