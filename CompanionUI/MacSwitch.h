#pragma once

#include "CompanionUI/Presentation/KitMetrics.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace vellox::companion {

class MacSwitchSegment;

// A segmented switch: one segment per option, left to right, with a bright marker under the
// selected one. The caller owns the selection: a click on another segment calls onSelect with its
// index, and the caller answers with setSelection (the marker then slides there). Read-only
// switches take no clicks and are drawn faded. A switch that takes clicks is a group of radio
// buttons, its segments, as a screen reader expects one: Tab reaches it at its selected segment
// (the first while none is), the arrows choose the neighbouring segment and Space or Return the
// next one, so an Off/On switch flips; the focus follows the selection as the caller answers.
class MacSwitch : public QWidget {
public:
    using Size = KitMetrics::SwitchSize;

    MacSwitch(std::vector<QString> titles, std::optional<std::size_t> selection, Size size,
              bool readOnly, std::function<void(std::size_t)> onSelect, QWidget* parent = nullptr);

    std::optional<std::size_t> selection() const { return selection_; }
    void setSelection(std::optional<std::size_t> selection);
    std::size_t optionCount() const { return titles_.size(); }
    QString title(std::size_t index) const { return titles_.at(index); }
    bool readOnly() const { return readOnly_; }
    // A switch inside a row that speaks and takes the keys for it (a toggle row) tells assistive
    // technology nothing itself and has no segments to focus.
    void setAnnounces(bool announces);
    // The segment that stands for an option, for the keyboard and assistive technology; null for
    // a read-only switch or one whose row speaks for it.
    MacSwitchSegment* segment(std::size_t index) const;
    // The segment Tab reaches: the selected one, else the first.
    MacSwitchSegment* stop() const;
    // What a click on a segment does: asks the caller, unless read-only or already selected.
    void choose(std::size_t index);
    // The segment under a point, for clicks and hover.
    std::optional<std::size_t> segmentAt(QPointF pos) const;
    // Where the marker's left edge stands now (mid-slide while animating).
    double markerX() const;
    double segmentWidth() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class MacSwitchSegment;
    double targetX() const;
    void placeSegments();
    // Makes the segment of the selection the one Tab reaches, and moves a focus held by another
    // segment there.
    void moveStop();
    bool segmentHasFocus() const;

    std::vector<QString> titles_;
    std::optional<std::size_t> selection_;
    Size size_;
    bool readOnly_;
    bool announces_ = true;
    std::function<void(std::size_t)> onSelect_;
    std::vector<MacSwitchSegment*> segments_;
    std::optional<std::size_t> hovered_;
    double markerX_ = 3;
    double markerOpacity_ = 0;
};

// One option of a switch that takes clicks: a radio button to the keyboard and assistive
// technology, checked while its option is selected. It draws nothing (the switch draws it) and
// lets clicks through to the switch; the keys it takes no use of (all but Tab) go on to the switch.
class MacSwitchSegment : public QWidget {
public:
    MacSwitchSegment(MacSwitch* owner, std::size_t index);

    MacSwitch* owner() const { return owner_; }
    std::size_t index() const { return index_; }
    bool checked() const { return owner_->selection() == index_; }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    MacSwitch* owner_;
    std::size_t index_;
};

// The Off/On switch, 104 wide: a MacSwitch of two options whose click hands the chosen value on.
class MacOnOff : public MacSwitch {
public:
    MacOnOff(bool isOn, bool readOnly, std::function<void(bool)> setIsOn,
             QWidget* parent = nullptr);

    bool isOn() const { return selection() == std::optional<std::size_t>(1); }
    void setOn(bool on) { setSelection(on ? 1 : 0); }
};

}  // namespace vellox::companion
