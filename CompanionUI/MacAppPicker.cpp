/*
 * Offers the installed apps in a searchable, paged grid and passes a clicked one to the model to
 * be allowed. MacAppPicker itself keeps little more than the query and the requested page; what it
 * shows is worked out anew in rebuild from the model through AppKeysPage::picker. A new query, an
 * arrow, a dot and a model notification all end in rebuild, which replaces the heading and the
 * body but leaves the search field between them alone, so typing is not interrupted. Cells, arrows
 * and dots are therefore short-lived and carry copies of the values they need.
 */
#include "CompanionUI/MacAppPicker.h"

#include "CompanionUI/KitAnimator.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MacText.h"
#include "CompanionUI/Presentation/AppKeysPage.h"
#include "CompanionUI/Presentation/MacPalette.h"

#include <QBoxLayout>
#include <QEvent>
#include <QGridLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace vellox::companion {

namespace {

QString qstr(const std::string& text) {
    return QString::fromStdString(text);
}

// The search capsule: a magnifying glass and a frameless line edit on the raised fill.
class SearchCapsule : public QWidget {
public:
    explicit SearchCapsule(QLineEdit* field, QWidget* parent = nullptr) : QWidget(parent) {
        setFixedHeight(36);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto* row = new QHBoxLayout(this);
        // The left margin is a 16-point inset, 14 points for the glass and an 8-point gap, 38 in
        // all. The glass is painted, not laid out, so moving it in paintEvent means changing this
        // sum too.
        row->setContentsMargins(16 + 14 + 8, 0, 12, 0);
        row->addWidget(field);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        painter.setPen(Qt::NoPen);
        painter.setBrush(qcolor(raisedFill(menuGlass(this))));
        painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        // The glass: a ring and a handle, 13 points high.
        painter.setPen(QPen(qcolor(MacPalette::secondaryText), 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        const QPointF c(16 + 5.5, r.center().y() - 1);
        painter.drawEllipse(c, 4.6, 4.6);
        painter.drawLine(c + QPointF(3.4, 3.4), c + QPointF(6.8, 6.8));
    }
};

// The inset well of a grid of cells.
class GridWell : public QWidget {
public:
    explicit GridWell(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(qcolor(insetFill(menuGlass(this))));
        painter.drawRoundedRect(QRectF(rect()), 22, 22);
    }
};

void drawChevron(QPainter& painter, QPointF centre, bool right, QColor colour) {
    painter.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const double w = right ? 2.5 : -2.5;
    QPainterPath path;
    path.moveTo(centre + QPointF(-w, -5));
    path.lineTo(centre + QPointF(w, 0));
    path.lineTo(centre + QPointF(-w, 5));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

}  // namespace

PickerCell::PickerCell(const AppKey& app, QPixmap icon, bool full, std::function<void()> action,
                       QWidget* parent)
    : MacHoverButton(std::move(action), parent), app_(app), icon_(std::move(icon)), full_(full) {
    setFixedHeight(badgeRoom + 60);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A disabled QAbstractButton emits no clicked, so the add action cannot run while the list is
    // full. The flag is fixed for the life of the cell; a rebuild makes new cells with the new
    // state.
    setEnabled(!full);
    setToolTip(qstr(app.name));
    setAccessibleName(qstr(AppKeysPage::cellAccessibleName(app, full)));
}

void PickerCell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(full_ ? 0.5 : 1);

    // Icon 38 high, 4 points, then one line of name text; centred in the 60-point cell.
    const QFont font = macFont(10.5, 400);
    const QFontMetricsF metrics(font);
    const double textHeight = metrics.height();
    const double top = badgeRoom + (60 - (38 + 4 + textHeight)) / 2;
    const QRectF iconRect(width() / 2.0 - 19, top, 38, 38);

    painter.save();
    const double scale = scale_;
    // Moving the icon's centre to the origin and back makes it grow in place instead of drifting
    // away from the top-left corner. The badge is drawn before the restore and grows with it; the
    // name below keeps its size.
    painter.translate(iconRect.center());
    painter.scale(scale, scale);
    painter.translate(-iconRect.center());
    painter.drawPixmap(iconRect, icon_, QRectF(icon_.rect()));
    // The plus badge over the top-right corner, 4 points out.
    const QRectF badge(iconRect.right() - 8 + 4, iconRect.top() - 8 - 4, 16, 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(qcolor(MacPalette::primaryButtonFill));
    painter.drawEllipse(badge);
    painter.setPen(QPen(qcolor(MacPalette::primaryButtonText), 1.6, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = badge.center();
    painter.drawLine(c + QPointF(-3.5, 0), c + QPointF(3.5, 0));
    painter.drawLine(c + QPointF(0, -3.5), c + QPointF(0, 3.5));
    painter.restore();

    const double textWidth = std::min(64.0, double(width()));
    const QRectF textRect(width() / 2.0 - textWidth / 2, iconRect.bottom() + 4, textWidth,
                          textHeight);
    painter.setFont(font);
    painter.setPen(qcolor(MacPalette::secondaryText));
    painter.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
                     metrics.elidedText(qstr(app_.name), Qt::ElideRight, textWidth));
}

void PickerCell::enterEvent(QEnterEvent* event) {
    MacHoverButton::enterEvent(event);
    grow(true);
}

void PickerCell::leaveEvent(QEvent* event) {
    MacHoverButton::leaveEvent(event);
    grow(false);
}

void PickerCell::grow(bool hovering) {
    // A full list offers nothing to click: its cells stay as they are.
    const double target = hovering && !full_ ? 1.06 : 1;
    // The animation starts from the current scale_, so a pointer that leaves half-way, say at
    // 1.03, shrinks the icon from there without a jump.
    KitAnimator::animate(this, "picker.hover", scale_, target, Timing::easeOut(0.15),
                         [this](double value) {
                             scale_ = value;
                             update();
                         });
}

PickerPageArrow::PickerPageArrow(bool next, std::function<void()> action, QWidget* parent)
    : MacHoverButton(std::move(action), parent), next_(next) {
    setFixedSize(28, 28);
    setAccessibleName(next ? "Next page" : "Previous page");
}

void PickerPageArrow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) update();
    MacHoverButton::changeEvent(event);
}

void PickerPageArrow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1 : 0.35);
    painter.setPen(Qt::NoPen);
    painter.setBrush(qcolor(raisedFill(menuGlass(this))));
    painter.drawEllipse(QRectF(rect()));
    drawChevron(painter, QRectF(rect()).center(), next_, qcolor(MacPalette::secondaryText));
}

PickerPageDots::PickerPageDots(std::size_t shown, std::size_t count,
                               std::function<void(std::size_t)> choose, QWidget* parent)
    : QWidget(parent), shown_(shown), count_(count), choose_(std::move(choose)) {
    setFixedSize(sizeHint());
    setAccessibleName(qstr(AppKeysPage::pageLabel(shown, count)));
}

QSize PickerPageDots::sizeHint() const {
    // Each dot's hit square reaches 4 points past it; the row keeps that room at its ends.
    const int dots = count_ == 0 ? 0 : static_cast<int>(count_ * 6 + (count_ - 1) * 7);
    return {dots + 8, 14};
}

QPointF PickerPageDots::centre(std::size_t dot) const {
    // The first centre is at 7, after 4 points of room and a 3-point radius, and each next one is
    // 13 further: 7, 20, 33. The pitch must match the widths in sizeHint.
    return {4 + 3 + 13.0 * static_cast<double>(dot), height() / 2.0};
}

std::optional<std::size_t> PickerPageDots::dotAt(QPointF point) const {
    for (std::size_t i = 0; i < count_; ++i) {
        const QPointF c = centre(i);
        // The squares are 14 wide but the pitch is 13, so neighbours overlap by a point; there the
        // lower index wins, and x = 13.5 picks dot 0.
        if (QRectF(c.x() - 7, c.y() - 7, 14, 14).contains(point)) return i;
    }
    return std::nullopt;
}

void PickerPageDots::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (std::size_t i = 0; i < count_; ++i) {
        painter.setBrush(qcolor(i == shown_ ? MacPalette::bright : MacPalette::tertiaryText));
        painter.drawEllipse(centre(i), 3, 3);
    }
}

void PickerPageDots::mouseReleaseEvent(QMouseEvent* event) {
    // The callback can end in a rebuild that retires this very widget, so it comes last and
    // nothing after it relies on the dots still being shown.
    if (auto dot = dotAt(event->position()); dot && choose_) choose_(*dot);
}

MacAppPicker::MacAppPicker(AppKeysPageModel& model, std::shared_ptr<AppIconCache> icons,
                           QWidget* parent)
    : QWidget(parent), model_(model), icons_(std::move(icons)) {
    if (!icons_) icons_ = std::make_shared<AppIconCache>(model_);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(10);

    // Blank widgets hold the two places that rebuild fills with replaceWidget, which needs a
    // widget already in the column. The rebuild at the end of the constructor puts the real parts
    // in.
    cap_ = new QWidget;
    column_->addWidget(cap_);
    field_ = new QLineEdit;
    field_->setFrame(false);
    field_->setPlaceholderText("Search installed applications");
    field_->setFont(macFont(14, 400));
    field_->setAccessibleName("Search installed applications");
    QPalette colours = field_->palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, qcolor(MacPalette::text));
    colours.setColor(QPalette::PlaceholderText, qcolor(MacPalette::tertiaryText));
    field_->setPalette(colours);
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    field_->setStyleSheet("QLineEdit { background: transparent; border: none; }");
    // textEdited comes from typing and not from setText, so the setText in setQuery does not call
    // back into setQuery.
    QObject::connect(field_, &QLineEdit::textEdited, this,
                     [this](const QString& text) { setQuery(text.toStdString()); });
    column_->addWidget(new SearchCapsule(field_));
    body_ = new QWidget;
    column_->addWidget(body_);

    // The observer captures this, so the destructor has to remove it by its token. The model is
    // held by reference and must outlive the picker.
    token_ = model_.observe([this] { rebuild(); });
    rebuild();
}

MacAppPicker::~MacAppPicker() {
    model_.stopObserving(token_);
}

void MacAppPicker::setQuery(const std::string& query) {
    // After typing, the field already holds the query, and writing it back would move the cursor
    // to the end; the text is set only when a caller passes something else.
    if (field_->text().toStdString() != query) field_->setText(qstr(query));
    if (query == query_) return;
    query_ = query;
    page_ = 0;
    rebuild();
}

void MacAppPicker::setPage(std::size_t page) {
    page_ = page;
    rebuild();
}

void MacAppPicker::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.scanApps();
}

QWidget* MacAppPicker::grid(const std::vector<AppKey>& apps, int rows, bool full) {
    auto* well = new GridWell;
    // Three rows give 3 * 60 + 2 * 10 = 200 and a well of 224. The layout below reaches the same
    // total another way: 2 above, three rows of 70 without spacing, 12 below. The height ignores
    // the number of apps, so a short last page keeps the well's size.
    const int gridHeight = rows * 60 + (rows - 1) * 10;
    well->setFixedHeight(gridHeight + 24);
    auto* cells = new QGridLayout(well);
    // Each cell reaches up into the space above it so its badge is not cut off.
    cells->setContentsMargins(4, 12 - PickerCell::badgeRoom, 4, 12);
    cells->setHorizontalSpacing(0);
    cells->setVerticalSpacing(10 - PickerCell::badgeRoom);
    for (int c = 0; c < int(AppKeysPage::columns); ++c) {
        cells->setColumnMinimumWidth(c, 10);
        cells->setColumnStretch(c, 1);
    }
    for (int r = 0; r < rows; ++r)
        cells->setRowMinimumHeight(r, PickerCell::badgeRoom + 60);
    cells->setRowStretch(rows, 1);
    for (std::size_t i = 0; i < apps.size(); ++i) {
        // The click action outlives the vector, which belongs to a local in rebuild, so it
        // captures its own copy of the app.
        const AppKey app = apps[i];
        auto* cell = new PickerCell(app, icons_->icon(app.bundleID), full,
                                    [this, app] { model_.addAllowedApp(app); });
        cells->addWidget(cell, int(i / AppKeysPage::columns), int(i % AppKeysPage::columns),
                         Qt::AlignTop);
    }
    return well;
}

QWidget* MacAppPicker::pageControls(std::size_t shown, std::size_t count) {
    auto* controls = new QWidget;
    auto* row = new QHBoxLayout(controls);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addStretch(1);
    auto* previous = new PickerPageArrow(false, [this, shown] { setPage(shown - 1); });
    // Disabling the arrow on page 0 also keeps its action from computing shown - 1 there, which
    // would wrap to a huge page number. Both arrows count from the page shown, not from page_.
    previous->setEnabled(shown >= 1);
    row->addWidget(previous);
    row->addWidget(new PickerPageDots(shown, count, [this](std::size_t dot) { setPage(dot); }));
    auto* next = new PickerPageArrow(true, [this, shown] { setPage(shown + 1); });
    next->setEnabled(shown + 1 < count);
    row->addWidget(next);
    row->addStretch(1);
    return controls;
}

void MacAppPicker::rebuild() {
    const AppKeyAllowlist& allowlist = model_.allowlist();
    const auto p =
        AppKeysPage::picker(model_.installed(), model_.isScanning(), allowlist, query_, page_);

    auto* cap = new MacCap("Add an app", qstr(AppKeysPage::pickerNote(allowlist)));
    auto* body = new QWidget;
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    if (p.scanning) {
        stack->addWidget(new MacFoot("Looking for apps\u2026"));
    } else {
        if (!p.suggestions.empty()) {
            stack->addWidget(new MacCap("Suggested"));
            stack->addWidget(grid(p.suggestions, 1, p.full));
        }
        stack->addWidget(new MacCap(qstr(p.allCaption)));
        if (!p.emptyText) {
            stack->addWidget(grid(p.pages[p.shownPage], 3, p.full));
            if (p.pages.size() > 1) stack->addWidget(pageControls(p.shownPage, p.pages.size()));
        } else {
            stack->addWidget(new MacFoot(qstr(*p.emptyText)));
        }
    }
    stack->addWidget(new MacFoot(qstr(AppKeysPage::pickerFooter(allowlist))));

    // The old parts may hold the button whose click led here: they go once it has returned.
    for (auto [slot, fresh] : {std::pair{&cap_, static_cast<QWidget*>(cap)}, {&body_, body}}) {
        // replaceWidget hands back the old layout item, which the caller owns, so it is deleted at
        // once. The old widget is not part of that item: it is hidden and detached here, and
        // deleteLater frees it once control is back in the event loop. The slot then points to the
        // new widget for the next rebuild.
        delete column_->replaceWidget(*slot, fresh);
        (*slot)->hide();
        (*slot)->setParent(nullptr);
        (*slot)->deleteLater();
        *slot = fresh;
    }
}

}  // namespace vellox::companion
