/*
 * Shows the allowed apps as rows that can be dragged, moved and removed. The model owns the list:
 * move() and remove() only ask it for a change, and its notification runs rebuild(), which
 * replaces every row. A drag lives in dragging_ and dragY_ until then: the grip reports the
 * pointer's travel to dragChanged(), placeRows() shifts the rows to preview the new order, and
 * dragEnded() clears the drag before it asks for the move. Rows and grips know their place by
 * index, so an index holds only until the next rebuild.
 */
#include "CompanionUI/AppKeysSection.h"

#include "CompanionUI/KitAnimator.h"
#include "CompanionUI/KitFocus.h"
#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacAppPicker.h"
#include "CompanionUI/MacButton.h"
#include "CompanionUI/MacDisplays.h"
#include "CompanionUI/MacRows.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MacText.h"
#include "CompanionUI/Presentation/AppKeysPage.h"
#include "CompanionUI/Presentation/MacPalette.h"

#include <QAction>
#include <QBoxLayout>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace vellox::companion {

namespace {

QString qstr(const std::string& text) {
    return QString::fromStdString(text);
}

constexpr int rowHeight = 50;  // the pitch less the 6 points between rows

// A row's animation key: the row's own offset.
constexpr const char* offsetKey = "appKeys.offset";

// The rows' area: the rows are placed by hand (so a drag can shift them) at every resize.
class RowsArea : public QWidget {
public:
    std::function<void()> resized;

protected:
    void resizeEvent(QResizeEvent*) override {
        if (resized) resized();
    }
};

}  // namespace

AppKeyGrip::AppKeyGrip(AppKeysSection& page, std::size_t row, QWidget* parent)
    : QWidget(parent), page_(page), row_(row) {
    setFixedSize(24, 36);
    setCursor(Qt::OpenHandCursor);
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(new GripDots, 0, Qt::AlignCenter);
    // The rows' own actions speak for the grip.
    setAccessibleName(QString());
}

void AppKeyGrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Taken in global coordinates because the grip moves along with its row; a local position
    // would change under a pointer at rest.
    pressedAt_ = event->globalPosition();
    dragging_ = false;
}

void AppKeyGrip::mouseMoveEvent(QMouseEvent* event) {
    if (!pressedAt_) return;
    const QPointF moved = event->globalPosition() - *pressedAt_;
    // The threshold counts only until the drag has begun. After that short distances are reported
    // too, so a row can be brought back to where it started.
    if (!dragging_ && std::hypot(moved.x(), moved.y()) < AppKeysPage::minimumDragDistance) return;
    dragging_ = true;
    setCursor(Qt::ClosedHandCursor);
    page_.dragChanged(row_, moved.y());
}

void AppKeyGrip::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressedAt_) return;
    const bool wasDragging = dragging_;
    pressedAt_.reset();
    dragging_ = false;
    setCursor(Qt::OpenHandCursor);
    // The page may rebuild its rows, this grip among them: nothing of it is used afterwards.
    if (wasDragging) page_.dragEnded(row_);
}

AppKeyRow::AppKeyRow(AppKeysSection& page, std::size_t index, const AppKey& app, QPixmap icon)
    : MacTile(false, false, false, false), index_(index), app_(app) {
    setHorizontal(true);
    setFixedHeight(rowHeight);
    auto* line = contentLayout();
    line->setSpacing(10);

    auto* number = new KitLabel(QString::number(index + 1), 12, 400, MacPalette::tertiaryText,
                                KitLabel::Lines::one);
    number->setFixedWidth(16);
    number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(number, 0, Qt::AlignVCenter);
    line->addWidget(new AppSticker(std::move(icon), 30), 0, Qt::AlignVCenter);
    line->addWidget(new KitLabel(qstr(app.name), 14, 400, MacPalette::text, KitLabel::Lines::one),
                    1, Qt::AlignVCenter);
    line->addWidget(new AppKeyGrip(page, index), 0, Qt::AlignVCenter);
    // The id is copied into the callbacks, as `app` refers into the model's list, which may change
    // before a press.
    const std::string id = app.bundleID;
    line->addWidget(
        new MacIconButton("minus", "Remove " + qstr(app.name), [&page, id] { page.remove(id); }), 0,
        Qt::AlignVCenter);

    setAccessibleName(QString::number(index + 1) + ". " + qstr(app.name));
    // With this policy Qt builds the context menu from the widget's own actions, in the order they
    // are added below.
    setContextMenuPolicy(Qt::ActionsContextMenu);
    auto addAction = [this](const QString& name, std::function<void()> run) {
        auto* action = new QAction(name, this);
        QObject::connect(action, &QAction::triggered, this, [run] { run(); });
        // Qualified because the lambda's own name hides the member function.
        QWidget::addAction(action);
    };
    addAction("Move up", [&page, index] {
        // The index is unsigned: 0 - 1 would wrap round to a huge number.
        if (index > 0) page.move(index, index - 1);
    });
    // On the last row this asks for a place past the end, such as 3 in a list of three, which
    // move() turns into nothing.
    addAction("Move down", [&page, index] { page.move(index, index + 1); });
    addAction("Remove", [&page, id] { page.remove(id); });

    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 10);
    shadow->setColor(QColor(0, 0, 0, 153));
    // The effect is made once and switched on only while the row is lifted.
    shadow->setEnabled(false);
    setGraphicsEffect(shadow);
}

void AppKeyRow::setLifted(bool lifted) {
    // placeRows() calls this for each row on every step of a drag, so an unchanged state must cost
    // no repaint.
    if (lifted == liftedNow_) return;
    liftedNow_ = lifted;
    if (auto* shadow = graphicsEffect()) shadow->setEnabled(lifted);
    update();
}

void AppKeyRow::paintEvent(QPaintEvent* event) {
    if (!liftedNow_) {
        MacTile::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double r = std::min(cornerRadius(), std::min(width(), height()) / 2.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(qcolor(liftedFill(menuGlass(this))));
    painter.drawRoundedRect(QRectF(rect()), r, r);
}

AppKeysSection::AppKeysSection(AppKeysPageModel& model, QWidget* parent)
    : QWidget(parent), model_(model), icons_(std::make_shared<AppIconCache>(model)) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(12);
    // An empty widget that holds the place above the picker, so the first rebuild() already has
    // something to replace.
    listPart_ = new QWidget;
    column_->addWidget(listPart_);
    // The picker shares the cache, so an icon read for one is at hand for the other.
    picker_ = new MacAppPicker(model_, icons_);
    column_->addWidget(picker_);
    column_->addStretch(1);
    token_ = model_.observe([this] { rebuild(); });
    rebuild();
}

AppKeysSection::~AppKeysSection() {
    // The observer captures `this` and would be called on a destroyed page if it stayed
    // registered. The model has to outlive the section for this call.
    model_.stopObserving(token_);
}

void AppKeysSection::rebuild() {
    const auto& apps = model_.allowlist().apps;
    auto* part = new QWidget;
    auto* stack = new QVBoxLayout(part);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    stack->addWidget(
        new MacCap("Allowed on the iPad", qstr(AppKeysPage::countNote(model_.allowlist()))));
    // These pointers do not own the rows, which remain children of the old part and go with it.
    rows_.clear();
    rowsArea_ = nullptr;
    if (apps.empty()) {
        stack->addWidget(new MacTitleRow("No apps yet", std::nullopt, std::nullopt,
                                         "App keys on the iPad stay unused until you add one.",
                                         false, false));
    } else {
        auto* area = new RowsArea;
        // The area has no final width yet when rebuild() places the rows, so they are placed again
        // once the layout sizes it.
        area->resized = [this] { placeRows(false); };
        rowsArea_ = area;
        const int n = static_cast<int>(apps.size());
        // There is no gap after the last row: with a pitch of 56, three rows take 3 * 56 - 6 =
        // 162.
        rowsArea_->setFixedHeight(n * int(AppKeysPage::rowPitch) - 6);
        for (std::size_t i = 0; i < apps.size(); ++i) {
            auto* row = new AppKeyRow(*this, i, apps[i], icons_->icon(apps[i].bundleID));
            row->setParent(rowsArea_);
            rows_.push_back(row);
        }
        stack->addWidget(rowsArea_);
        stack->addWidget(
            new MacFoot("Drag the grip to reorder. The iPad gets the list in this order."));
    }
    // placeRows() reads this by row index, so it needs one entry per row before the call below.
    shownOffsets_.assign(rows_.size(), 0);
    // A rebuild ends any drag the old rows were showing: the list is what the model now holds.
    dragging_.reset();
    dragY_ = 0;

    // replaceWidget() returns the layout item of the old widget, which the caller must delete; the
    // widget itself is not deleted with it.
    delete column_->replaceWidget(listPart_, part);
    listPart_->hide();
    listPart_->setParent(nullptr);
    // Deferred because a rebuild can start inside a click or a release on one of the old rows,
    // whose button or grip is still running its handler.
    listPart_->deleteLater();
    listPart_ = part;
    placeRows(false);
    // The new rows are read and reached where they are drawn, not after the rest of the page.
    followLayoutOrder(this);
}

void AppKeysSection::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeRows(false);
}

void AppKeysSection::placeRows(bool animated) {
    // An empty list has no rows area, and so nothing to place.
    if (!rowsArea_) return;
    const int width = rowsArea_->width();
    for (std::size_t j = 0; j < rows_.size(); ++j) {
        AppKeyRow* row = rows_[j];
        const double target = AppKeysPage::rowOffset(j, dragging_, dragY_, rows_.size());
        // The resting place, to which the offset is added: row 2 rests at 112 and stands at 56
        // when shifted up by one pitch.
        const int base = static_cast<int>(j) * int(AppKeysPage::rowPitch);
        const bool dragged = dragging_ == j;
        row->setLifted(dragged);
        // Keeps the dragged row above the neighbours it passes over.
        if (dragged) row->raise();
        // Captures by value because an animation goes on calling it after this function has
        // returned.
        auto place = [row, base, width](double offset) {
            row->setGeometry(0, base + static_cast<int>(std::lround(offset)), width, rowHeight);
        };
        if (!animated || dragged || shownOffsets_[j] == target) {
            KitAnimator::stop(row, offsetKey);
            place(target);
        } else {
            KitAnimator::animate(row, offsetKey, shownOffsets_[j], target, Timing::easeOut(0.22),
                                 place);
        }
        shownOffsets_[j] = target;
    }
}

void AppKeysSection::dragChanged(std::size_t row, double translationY) {
    // A grip from before a rebuild may still report a row that a shorter list no longer has.
    if (row >= rows_.size()) return;
    dragging_ = row;
    dragY_ = translationY;
    placeRows(true);
}

void AppKeysSection::dragEnded(std::size_t row) {
    // Worked out before the drag is cleared, since it depends on it. Without a target the row's
    // own index is used, and moving a row onto itself changes nothing.
    const auto target = AppKeysPage::dragTarget(dragging_, dragY_, rows_.size()).value_or(row);
    dragging_.reset();
    dragY_ = 0;
    // The offsets already showed the new order: settle without animating.
    placeRows(false);
    move(row, target);
}

void AppKeysSection::move(std::size_t from, std::size_t to) {
    // Checked against the model's present count rather than the rows shown; the result is empty
    // when there is nothing to move.
    if (auto m = AppKeysPage::move(from, to, model_.allowlist().apps.size()))
        model_.moveAllowedApps(m->sources, m->destination);
}

void AppKeysSection::remove(const std::string& bundleID) {
    model_.removeAllowedApp(bundleID);
}

}  // namespace vellox::companion
