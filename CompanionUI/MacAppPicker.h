#pragma once

#include "CompanionUI/AppIcons.h"
#include "CompanionUI/MacButton.h"
#include "CompanionUI/SettingsPageModels.h"

#include <QWidget>

#include <memory>
#include <string>

class QLineEdit;
class QVBoxLayout;

namespace vellox::companion {

// One app offered by the picker: its icon with a plus badge over its name. Clicking adds it to
// the list; while the list is full it is dimmed and takes no clicks.
class PickerCell : public MacHoverButton {
public:
    PickerCell(const AppKey& app, QPixmap icon, bool full, std::function<void()> action,
               QWidget* parent = nullptr);
    // The cell is 60 high with this much more above it, where its badge reaches.
    static constexpr int badgeRoom = 10;

    const AppKey& app() const { return app_; }
    bool full() const { return full_; }
    double iconScale() const { return scale_; }
    QSize sizeHint() const override { return {64, badgeRoom + 60}; }
    QSize minimumSizeHint() const override { return {10, badgeRoom + 60}; }

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void grow(bool hovering);

    AppKey app_;
    QPixmap icon_;
    bool full_;
    double scale_ = 1;
};

// The previous and next buttons under the all-apps grid.
class PickerPageArrow : public MacHoverButton {
public:
    PickerPageArrow(bool next, std::function<void()> action, QWidget* parent = nullptr);
    bool next() const { return next_; }
    QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool next_;
};

// One dot per page, the shown one bright; a click on a dot shows its page.
class PickerPageDots : public QWidget {
public:
    PickerPageDots(std::size_t shown, std::size_t count, std::function<void(std::size_t)> choose,
                   QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // The dot under a point, its 6-point square grown by 4 on every side.
    std::optional<std::size_t> dotAt(QPointF point) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPointF centre(std::size_t dot) const;
    std::size_t shown_;
    std::size_t count_;
    std::function<void(std::size_t)> choose_;
};

// The block below the allowed apps with which the user adds apps: a search field, up to eight
// suggested creative apps, and every installed app not yet on the list, 24 to a page. It scans the
// installed apps each time it is shown and follows the model's list, apps and scan.
class MacAppPicker : public QWidget {
public:
    // `icons` may be shared with the page around the picker; one is made when none is given.
    MacAppPicker(AppKeysPageModel& model, std::shared_ptr<AppIconCache> icons = {},
                 QWidget* parent = nullptr);
    ~MacAppPicker() override;

    const std::string& query() const { return query_; }
    // Typing goes through here; a new query shows the first page again.
    void setQuery(const std::string& query);
    std::size_t page() const { return page_; }
    void setPage(std::size_t page);
    QLineEdit* searchField() const { return field_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    QWidget* grid(const std::vector<AppKey>& apps, int rows, bool full);
    QWidget* pageControls(std::size_t shown, std::size_t count);

    AppKeysPageModel& model_;
    std::shared_ptr<AppIconCache> icons_;
    std::string query_;
    std::size_t page_ = 0;
    PageObservers::Token token_ = 0;
    QVBoxLayout* column_ = nullptr;
    QLineEdit* field_ = nullptr;
    QWidget* cap_ = nullptr;
    QWidget* body_ = nullptr;
};

}  // namespace vellox::companion
