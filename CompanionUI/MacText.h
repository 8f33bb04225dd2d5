#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>

namespace vellox::companion {

class KitLabel;

// A section caption with an optional note at its right.
class MacCap : public QWidget {
public:
    MacCap(const QString& title, std::optional<QString> note = std::nullopt,
           QWidget* parent = nullptr);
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
// character after `spokenPrefix`. Codes cannot be selected: they are read and typed, never
// copied.
class MacCode : public QWidget {
public:
    MacCode(const QString& code, const QString& spokenPrefix, QWidget* parent = nullptr);

    QString code() const { return code_; }
    void setCode(const QString& code);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString code_;
    QString prefix_;
};

// A borderless text button: secondary text, underlined in the text colour under the pointer.
class MacLinkButton : public QAbstractButton {
public:
    MacLinkButton(const QString& title, std::function<void()> action, QWidget* parent = nullptr);

    bool hovering() const { return hovering_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool hovering_ = false;
};

}  // namespace vellox::companion
