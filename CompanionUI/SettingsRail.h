#pragma once

#include "CompanionUI/Presentation/SettingsTabs.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace vellox::companion {

// The iPad item's status dot: 7 points on a ring of the window's backdrop colour, bright when an
// iPad draws, grey and fading in and out while waiting (still under reduce motion), grey when
// paused, red on failure. Hidden from screen readers: the item's value says it in words.
class RailBadge : public QWidget {
public:
    explicit RailBadge(CompanionStatus::Signal signal, QWidget* parent = nullptr);

    CompanionStatus::Signal signal() const { return signal_; }
    void setSignal(CompanionStatus::Signal signal);
    bool dim() const { return dim_; }
    double dotOpacity() const { return opacity_; }
    QSize sizeHint() const override { return {11, 11}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setDim(bool dim);

    CompanionStatus::Signal signal_;
    bool dim_ = false;
    double opacity_ = 1;
};

// One page button of the rail: the page's symbol over its title in a 72 x 58 cell, white when
// selected (title at weight 500), soft under the pointer, secondary otherwise. No background.
// A page tab to screen readers, selected while its page shows. The arrow keys, Home and End
// choose another page (`step` gets -1 or 1, or the first or last as -100 and 100).
class RailItemButton : public QAbstractButton {
public:
    RailItemButton(SettingsTab tab, std::function<void()> action, QWidget* parent = nullptr);
    void setStep(std::function<void(int)> step) { step_ = std::move(step); }

    SettingsTab tab() const { return tab_; }
    bool active() const { return active_; }
    void setActive(bool active, bool animated = true);
    // Only the iPad item has a signal; its status (the link headline) is its accessible value.
    void setSignal(std::optional<CompanionStatus::Signal> signal, const QString& status);
    RailBadge* badge() const { return badge_; }
    bool hovering() const { return hovering_; }
    QSize sizeHint() const override { return {72, 58}; }

protected:
    bool hitButton(const QPoint& pos) const override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    SettingsTab tab_;
    bool active_ = false;
    bool hovering_ = false;
    double activeShare_ = 0;  // 0 to 1, animated over 0.18 s
    RailBadge* badge_ = nullptr;
    std::function<void(int)> step_;
};

// The narrow column of page buttons at the window's left: the six upper pages, a short divider,
// then Diagnostics and About, inside a faint rounded outline. A page-tab list to screen readers,
// and one stop for Tab: the selected page's item, from which the arrow keys move on.
class SettingsRail : public QWidget {
public:
    SettingsRail(SettingsTab selection, std::function<void(SettingsTab)> select,
                 QWidget* parent = nullptr);

    void setSelection(SettingsTab tab);
    void setIPadStatus(CompanionStatus::Signal signal, const QString& status);
    RailItemButton* item(SettingsTab tab) const;
    const std::vector<RailItemButton*>& items() const { return items_; }

    static constexpr int width = 84;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void step(SettingsTab from, int by);

    std::vector<RailItemButton*> items_;
    std::function<void(SettingsTab)> select_;
};

}  // namespace vellox::companion
