#pragma once

#include "CompanionUI/MacTile.h"
#include "VelloxCompanionCore/CompanionStatus.h"

#include <functional>
#include <optional>

namespace vellox::companion {

class KitLabel;
class MacOnOff;
class MacStatusDot;

// A settings row: a narrow label column (92 in the menu panel, 132 elsewhere) with an optional
// status dot and caption, and a control taking the rest of the width.
class MacRow : public MacTile {
public:
    MacRow(const QString& label, std::optional<QString> caption, std::optional<QString> hint,
           std::optional<CompanionStatus::Signal> signal, bool trailing, QWidget* control,
           QWidget* parent = nullptr);

    int labelColumnWidth() const;
    // The label's text: what names the row's control for assistive technology.
    KitLabel* labelText() const { return label_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* labelColumn_;
    KitLabel* label_;
};

// A titled row: a title (with an optional dot) over an optional wrapping subtitle, and trailing
// content beside the title column, or under it when stacked. The title is read as a heading, so a
// screen reader can move from row to row. Its texts and dot change in place; whether it has a
// subtitle or a dot is its shape, set when it is made.
class MacTitleRow : public MacTile {
public:
    MacTitleRow(const QString& title, std::optional<QString> subtitle,
                std::optional<CompanionStatus::Signal> signal, std::optional<QString> hint,
                bool stacked, bool stackedRow, QWidget* trailing = nullptr,
                QWidget* parent = nullptr);

    KitLabel* titleLabel() const { return title_; }
    KitLabel* subtitleLabel() const { return subtitle_; }
    bool tall() const { return tall_; }

    void setTitle(const QString& title);
    // Only a row made with a subtitle has one to change.
    void setSubtitle(const QString& subtitle);
    // Shows or hides the subtitle a row was made with, and takes the height that goes with it.
    void setSubtitleShown(bool shown);
    // Only a row made with a dot has one to change.
    void setSignal(CompanionStatus::Signal signal);
    void setHint(const QString& hint);
    // Makes the subtitle words to read and copy (a failure that names a folder): selectable with
    // the mouse and the keys, and a stop of the keyboard that changes nothing when pressed, ringed
    // with the whole row while it holds the focus. Only a row made with a subtitle has one.
    void makeSubtitleAStop();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    KitLabel* title_;
    KitLabel* subtitle_ = nullptr;
    MacStatusDot* dot_ = nullptr;
    QWidget* titleColumn_;
    bool tall_;
    bool stacked_;
    bool stackedRow_;
};

// A title row with an Off/On switch; a click anywhere on the row flips it, and so do Space and
// Return once Tab has reached the row (the switch inside takes no focus of its own). The caller
// owns the value: setIsOn gets the new value and the caller answers with setOn. A disabled row is
// drawn at 0.45 and takes no clicks. Assistive technology sees one check box.
class MacToggleRow : public MacTitleRow {
public:
    MacToggleRow(const QString& title, std::optional<QString> subtitle, std::optional<QString> hint,
                 bool disabled, std::optional<QString> value, bool isOn,
                 std::function<void(bool)> setIsOn, QWidget* parent = nullptr);

    bool isOn() const;
    // Moves the switch; assistive technology hears the checked state change.
    void setOn(bool on);
    bool disabled() const { return disabled_; }
    MacOnOff* onOff() const { return switch_; }
    // The text beside the switch (empty without one): the toggle's accessible value.
    QString valueText() const { return value_; }
    // The value comes, changes and goes in place; assistive technology hears the new one.
    void setValue(const std::optional<QString>& value);
    // The explanation read after the value.
    void setHint(const QString& hint);
    // What a click does: asks the caller for the other value, unless disabled.
    void flip();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showValueText(const QString& text);

    bool disabled_;
    QString value_;
    KitLabel* valueLabel_ = nullptr;
    MacOnOff* switch_;
    std::function<void(bool)> setIsOn_;
};

}  // namespace vellox::companion
