#pragma once

#include <QAbstractButton>

class QPainter;

#include <cstdint>
#include <functional>

namespace vellox::companion {

// What every button-like kit control shares: no system chrome, an action per click, a hover flag
// that follows the pointer, and a capsule (or circle) as the hit area. Tab reaches it, Space or
// Return presses it, and it draws the kit's focus ring while it has the focus.
class MacHoverButton : public QAbstractButton {
public:
    explicit MacHoverButton(std::function<void()> action, QWidget* parent = nullptr);

    bool hovering() const { return hovering_; }

protected:
    bool hitButton(const QPoint& pos) const override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The focus ring around `shape` while the button has the focus.
    void paintFocus(QPainter& painter, const QRectF& shape, double radius) const;
    // The capsule filling the widget.
    QRectF capsuleRect() const { return QRectF(rect()); }

private:
    bool hovering_ = false;
};

// A capsule button: primary (bright fill, dark text), secondary or danger (control fill).
// Compact buttons are 28 high; others 34 on a tile and 40 elsewhere. A full-width button takes
// all the width offered. Disabled buttons are drawn at 0.45; a pressed one shrinks to 0.98.
class MacButton : public MacHoverButton {
public:
    enum class Kind : uint8_t { primary, secondary, danger };

    MacButton(const QString& title, Kind kind, bool fullWidth, bool compact,
              std::function<void()> action, QWidget* parent = nullptr);

    Kind kind() const { return kind_; }
    // A new look for the same button: it keeps its place and focus.
    void setKind(Kind kind);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    double pressScale_ = 1;
    Kind kind_;
    bool fullWidth_;
    bool compact_;
};

// A capsule that opens a menu or a further page: title at the left, a chevron at the right.
class MacDropdownButton : public MacHoverButton {
public:
    enum class Chevron : uint8_t { down, right };

    MacDropdownButton(const QString& title, Chevron chevron, std::function<void()> action,
                      QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Chevron chevron_;
};

// A round button with a small drawn icon; its label is the tooltip and the spoken name.
class MacIconButton : public MacHoverButton {
public:
    MacIconButton(const QString& symbol, const QString& label, std::function<void()> action,
                  QWidget* parent = nullptr);

protected:
    bool hitButton(const QPoint& pos) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
};

// A row of a menu: title at the left, its shortcut at the right, lit under the pointer.
class MacMenuItem : public MacHoverButton {
public:
    MacMenuItem(const QString& title, const QString& shortcut, std::function<void()> action,
                QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
    void paintEvent(QPaintEvent* event) override;

private:
    QString shortcut_;
};

// Draws one of the kit's named icons ("chevron.down", "chevron.right", "xmark", "plus", "minus",
// "doc.on.doc", "arrow.clockwise", "questionmark") centred in `rect` with a pen of `colour`; any
// other name draws a small dot.
void paintSymbol(class QPainter& painter, const QRectF& rect, const QString& symbol,
                 const class QColor& colour, double size);

}  // namespace vellox::companion
