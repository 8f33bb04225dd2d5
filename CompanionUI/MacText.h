#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>

class QMenu;

namespace vellox::companion {

class KitLabel;

// A section caption with an optional note at its right.
class MacCap : public QWidget {
public:
    MacCap(const QString& title, std::optional<QString> note = std::nullopt,
           QWidget* parent = nullptr);

    // The note comes, changes and goes in place.
    void setNote(std::optional<QString> note);
    std::optional<QString> note() const;

private:
    KitLabel* note_;
};

// A footnote under a block, pulled 4 points up towards it.
class MacFoot : public QWidget {
public:
    explicit MacFoot(const QString& text, QWidget* parent = nullptr);
    KitLabel* label() const { return label_; }

private:
    KitLabel* label_;
};

// A short code shown large in a capsule, to compare or type on the iPad. Read out character by
// character after `spokenPrefix`. A click or Tab selects the whole code; Ctrl+C and the context
// menu's Copy put it on the clipboard.
class MacCode : public QWidget {
public:
    MacCode(const QString& code, const QString& spokenPrefix, QWidget* parent = nullptr);

    QString code() const { return code_; }
    void setCode(const QString& code);
    bool selected() const { return selected_; }
    void copy() const;
    // The context menu: Copy and Select All. The caller owns it.
    QMenu* createContextMenu();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void select(bool selected);

    QString code_;
    QString prefix_;
    bool selected_ = false;
    bool keyboardFocus_ = false;
};

// A borderless text button: secondary text, underlined in the text colour under the pointer.
// Tab reaches it, Space or Return presses it, and it is ringed while it has the focus.
class MacLinkButton : public QAbstractButton {
public:
    MacLinkButton(const QString& title, std::function<void()> action, QWidget* parent = nullptr);

    bool hovering() const { return hovering_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool hovering_ = false;
};

}  // namespace vellox::companion
