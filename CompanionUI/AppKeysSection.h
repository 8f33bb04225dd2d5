#pragma once

#include "CompanionUI/AppIcons.h"
#include "CompanionUI/MacTile.h"
#include "CompanionUI/SettingsPageModels.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace vellox::companion {

class MacAppPicker;
class AppKeysSection;

// The grip of an allowed app's row: a drag on it reorders the list.
class AppKeyGrip : public QWidget {
public:
    AppKeyGrip(AppKeysSection& page, std::size_t row, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    AppKeysSection& page_;
    std::size_t row_;
    std::optional<QPointF> pressedAt_;
    bool dragging_ = false;
};

// One allowed app: its place, its sticker, its name, the grip and the remove button. Its context
// menu holds "Move up", "Move down" and "Remove" for the keyboard and assistive tools.
class AppKeyRow : public MacTile {
public:
    AppKeyRow(AppKeysSection& page, std::size_t index, const AppKey& app, QPixmap icon);
    std::size_t index() const { return index_; }
    const AppKey& app() const { return app_; }
    void setLifted(bool lifted);
    bool isLifted() const { return liftedNow_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::size_t index_;
    AppKey app_;
    bool liftedNow_ = false;
};

// The settings page of the apps the iPad may open from its app keys, in the order the iPad gets
// them: reorder by dragging a grip, remove with the minus button, add with the picker below. Every
// edit goes to the model; the page follows the model's list, also when the iPad edits it.
class AppKeysSection : public QWidget {
public:
    explicit AppKeysSection(AppKeysPageModel& model, QWidget* parent = nullptr);
    ~AppKeysSection() override;

    MacAppPicker* picker() const { return picker_; }
    std::optional<std::size_t> dragging() const { return dragging_; }
    double dragY() const { return dragY_; }

    // The drag of row `row`: each change, and its end (which moves the app where it was shown).
    void dragChanged(std::size_t row, double translationY);
    void dragEnded(std::size_t row);
    // Moves the app at `from` to `to`; nothing when out of range or equal.
    void move(std::size_t from, std::size_t to);
    void remove(const std::string& bundleID);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void placeRows(bool animated);

    AppKeysPageModel& model_;
    std::shared_ptr<AppIconCache> icons_;
    PageObservers::Token token_ = 0;
    std::optional<std::size_t> dragging_;
    double dragY_ = 0;
    QVBoxLayout* column_ = nullptr;
    QWidget* listPart_ = nullptr;
    QWidget* rowsArea_ = nullptr;
    std::vector<AppKeyRow*> rows_;
    std::vector<double> shownOffsets_;
    MacAppPicker* picker_ = nullptr;
};

}  // namespace vellox::companion
