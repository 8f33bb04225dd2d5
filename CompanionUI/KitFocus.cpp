#include "CompanionUI/KitFocus.h"

#include "CompanionUI/MacStyle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <utility>

namespace vellox::companion {

namespace {

void visit(QWidget* widget, std::vector<QWidget*>& out, std::unordered_set<QWidget*>& seen);

void visitLayout(QLayout* layout, std::vector<QWidget*>& out, std::unordered_set<QWidget*>& seen) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* widget = item->widget()) {
            if (!widget->isWindow()) visit(widget, out, seen);
        } else if (QLayout* inner = item->layout()) {
            visitLayout(inner, out, seen);
        }
    }
}

void visit(QWidget* widget, std::vector<QWidget*>& out, std::unordered_set<QWidget*>& seen) {
    if (!seen.insert(widget).second) return;
    out.push_back(widget);
    if (QLayout* layout = widget->layout()) visitLayout(layout, out, seen);
    for (QObject* child : widget->children()) {
        auto* inner = qobject_cast<QWidget*>(child);
        if (inner && !inner->isWindow()) visit(inner, out, seen);
    }
}

bool isStop(const QWidget* widget) {
    return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !widget->focusProxy();
}

// A stop the focus can be given now: shown (as far as its window goes) and enabled.
bool takesFocus(const QWidget* widget) {
    return isStop(widget) && widget->isEnabled() && widget->isVisibleTo(widget->window());
}

// The widgets a box lays out directly, in its order; false when a layout inside it is not a box
// (a grid may stack its items on purpose).
bool boxWidgets(QLayout* layout, std::vector<QWidget*>& out) {
    if (!qobject_cast<QBoxLayout*>(layout)) return false;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* widget = item->widget()) {
            out.push_back(widget);
        } else if (QLayout* inner = item->layout()) {
            if (!boxWidgets(inner, out)) return false;
        }
    }
    return true;
}

// The children a box lays out, stacked in the box's order, which is the order assistive
// technology reads them in.
void stackInBoxOrder(QWidget* widget) {
    std::vector<QWidget*> items;
    if (!widget->layout() || !boxWidgets(widget->layout(), items) || items.size() < 2) return;
    const QObjectList& children = widget->children();
    qsizetype last = -1;
    bool ordered = true;
    for (QWidget* item : items) {
        const qsizetype at = children.indexOf(item);
        if (at < 0) return;  // not a child: nothing to order
        if (at < last) ordered = false;
        last = at;
    }
    if (ordered) return;
    for (std::size_t i = items.size() - 1; i-- > 0;)
        items[i]->stackUnder(items[i + 1]);
}

constexpr const char* questionMarkName = "vellox.question";

// Rides on a question widget: its cancel button and when it was marked.
class QuestionMark : public QObject {
public:
    QuestionMark(QWidget* question, QAbstractButton* cancel, uint64_t order)
        : QObject(question), cancel(cancel), order(order) {
        setObjectName(QString::fromLatin1(questionMarkName));
    }

    QPointer<QAbstractButton> cancel;
    uint64_t order;
};

bool answerable(const QuestionMark* mark, const QWidget* window) {
    const auto* question = static_cast<const QWidget*>(mark->parent());
    return mark->cancel && mark->cancel->isEnabled() && question->isVisibleTo(window) &&
           mark->cancel->isVisibleTo(window);
}

}  // namespace

std::vector<QWidget*> widgetsInLayoutOrder(QWidget* root) {
    std::vector<QWidget*> out;
    std::unordered_set<QWidget*> seen;
    if (root) visit(root, out, seen);
    return out;
}

std::vector<QWidget*> stopsInLayoutOrder(QWidget* root) {
    std::vector<QWidget*> stops;
    for (QWidget* widget : widgetsInLayoutOrder(root))
        if (isStop(widget)) stops.push_back(widget);
    return stops;
}

void followLayoutOrder(QWidget* root) {
    const std::vector<QWidget*> widgets = widgetsInLayoutOrder(root);
    for (QWidget* widget : widgets)
        stackInBoxOrder(widget);
    QWidget* previous = nullptr;
    for (QWidget* widget : widgets) {
        if (!isStop(widget)) continue;
        if (previous) QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

QWidget* firstStop(QWidget* root) {
    for (QWidget* widget : widgetsInLayoutOrder(root))
        if (takesFocus(widget)) return widget;
    return nullptr;
}

namespace {

constexpr const char* quietProperty = "velloxQuietStop";

}  // namespace

void markQuiet(QWidget* stop) {
    if (stop) stop->setProperty(quietProperty, true);
}

bool quietStop(const QWidget* stop) {
    if (!stop) return false;
    if (stop->property(quietProperty).toBool()) return true;
    // A selectable text (a fingerprint, a path) is read or copied, never pressed.
    return qobject_cast<const QLabel*>(stop) != nullptr;
}

namespace {

// The first stop after `leaving` in `root`'s layout order that `fits`, else the nearest before it.
template <typename Fits> QWidget* stopBeside(QWidget* root, QWidget* leaving, const Fits& fits) {
    const std::vector<QWidget*> widgets = widgetsInLayoutOrder(root);
    const auto at = std::ranges::find(widgets, leaving);
    if (at == widgets.end()) return nullptr;
    // Its descendants follow it at once in this order.
    auto after = std::next(at);
    while (after != widgets.end() && leaving->isAncestorOf(*after))
        ++after;
    for (auto it = after; it != widgets.end(); ++it)
        if (fits(*it)) return *it;
    for (auto it = at; it != widgets.begin();) {
        --it;
        if (fits(*it)) return *it;
    }
    return nullptr;
}

}  // namespace

QWidget* quietStopBeside(QWidget* root, QWidget* leaving) {
    return stopBeside(root, leaving, [](QWidget* w) { return takesFocus(w) && quietStop(w); });
}

bool holdsFocus(const QWidget* widget) {
    const QWidget* focus = widget->window()->focusWidget();
    return focus && (focus == widget || widget->isAncestorOf(focus));
}

void markQuestion(QWidget* question, QAbstractButton* cancel) {
    static uint64_t marked = 0;
    for (QObject* old : question->findChildren<QObject*>(QString::fromLatin1(questionMarkName),
                                                         Qt::FindDirectChildrenOnly))
        delete old;
    new QuestionMark(question, cancel, ++marked);
}

bool cancelOpenQuestion(QWidget* window) {
    const QuestionMark* chosen = nullptr;
    // The innermost question around the focus.
    for (QWidget* at = window->focusWidget(); at && !chosen && at != window;
         at = at->parentWidget()) {
        for (QObject* child : at->children())
            if (auto* mark = dynamic_cast<QuestionMark*>(child);
                mark && child->objectName() == QLatin1String(questionMarkName) &&
                answerable(mark, window))
                chosen = mark;
    }
    if (!chosen) {
        for (QObject* object :
             window->findChildren<QObject*>(QString::fromLatin1(questionMarkName)))
            if (auto* mark = dynamic_cast<QuestionMark*>(object);
                mark && answerable(mark, window) && (!chosen || mark->order > chosen->order))
                chosen = mark;
    }
    if (!chosen) return false;
    chosen->cancel->click();
    return true;
}

namespace {

// Whether `widget`, inside `area`'s content, shows from top to bottom in the visible area, or fills
// it when taller.
bool inSight(const QScrollArea* area, const QWidget* widget) {
    const int top = widget->mapTo(area->viewport(), QPoint(0, 0)).y();
    const int bottom = top + widget->height();
    const int shown = area->viewport()->height();
    return (top >= 0 && bottom <= shown) || (top <= 0 && bottom >= shown);
}

// The scroll area whose content holds `target`; null when none does.
QScrollArea* areaHolding(QWidget* target) {
    for (QWidget* at = target->parentWidget(); at; at = at->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(at);
        if (area && area->widget() && area->widget()->isAncestorOf(target)) return area;
    }
    return nullptr;
}

// The focus of `area`'s window when it is a shown widget inside the area's content; else null.
QWidget* focusInside(const QScrollArea* area) {
    QWidget* content = area->widget();
    if (!content) return nullptr;
    QWidget* focus = content->window()->focusWidget();
    if (!focus || !content->isAncestorOf(focus) || !focus->isVisibleTo(content)) return nullptr;
    return focus;
}

// Lays out what a state change just built, from `from` up to `area`'s content, so places are
// known.
void layOutUpTo(QScrollArea* area, QWidget* from) {
    QWidget* content = area->widget();
    for (QWidget* w = from; w && w != content; w = w->parentWidget())
        if (w->layout()) w->layout()->activate();
    if (content->layout()) content->layout()->activate();
}

// Where `widget` lies in `area`'s content, top and bottom.
std::pair<int, int> span(QScrollArea* area, const QWidget* widget) {
    const int top = widget->mapTo(area->widget(), QPoint(0, 0)).y();
    return {top, top + widget->height()};
}

// Onto the first quiet stop in sight after `focus`, else the nearest one before it: where a focus
// a scroll left out of sight goes. Null when no such stop is in sight.
QWidget* followOntoQuietStop(QScrollArea* area, QWidget* focus) {
    auto fits = [area](QWidget* w) { return takesFocus(w) && quietStop(w) && inSight(area, w); };
    QWidget* to = stopBeside(area->widget(), focus, fits);
    if (to) giveFocus(to, keyboardFocused(focus));
    return to;
}

// After `area` scrolled to show `shown`, a focus it left out of sight follows into sight: to the
// first quiet stop of `shown` in sight, else the quiet stop in sight nearest to where it was.
void followIntoSight(QScrollArea* area, QWidget* shown) {
    QWidget* focus = focusInside(area);
    if (!focus || inSight(area, focus)) return;
    for (QWidget* widget : widgetsInLayoutOrder(shown))
        if (takesFocus(widget) && quietStop(widget) && inSight(area, widget)) {
            giveFocus(widget, keyboardFocused(focus));
            return;
        }
    followOntoQuietStop(area, focus);
}

constexpr const char* keeperName = "vellox.focusInSight";
// The room kept above or below the focused control as the area scrolls to it, as when the focus
// moves in.
constexpr int focusRoom = 12;

// Rides on a scroll area: watches the focused control inside it and each widget it sits in, and the
// area's own height and scrolling, and once a change has settled (next turn) puts the focus back in
// sight. It moves the focus only after a scroll that carried it out of sight from in sight: a
// control the focus just moved to is scrolled to by the area itself.
class FocusInSight : public QObject {
public:
    explicit FocusInSight(QScrollArea* area) : QObject(area), area_(area) {
        setObjectName(QString::fromLatin1(keeperName));
        area->viewport()->installEventFilter(this);
        connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this,
                [this] { soon(&scrolled_); });
        connect(qApp, &QApplication::focusChanged, this, [this] {
            watchFocus();
            soon(nullptr);
        });
        watchFocus();
    }

    // What is in sight now was asked for: a focus it leaves out of sight stays there.
    void accept() {
        relaid_ = scrolled_ = false;
        QWidget* focus = focusInside(area_);
        if (focus && !inSight(area_, focus)) {
            leftOut_ = focus;
            seen_ = nullptr;
        } else {
            seen_ = focus;
            leftOut_ = nullptr;
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (type == QEvent::Resize || (type == QEvent::Move && watched != area_->viewport()))
            soon(&relaid_);
        return false;
    }

private:
    // The focus and every widget between it and the content: a move or resize of any of them
    // moves it in the content.
    void watchFocus() {
        for (const QPointer<QWidget>& w : watched_)
            if (w) w->removeEventFilter(this);
        watched_.clear();
        QWidget* focus = focusInside(area_);
        for (QWidget* w = focus; w && w != area_->widget(); w = w->parentWidget()) {
            w->installEventFilter(this);
            watched_.emplace_back(w);
        }
    }

    void soon(bool* change) {
        if (change) *change = true;
        if (pending_) return;
        pending_ = true;
        QTimer::singleShot(0, this, [this] { check(); });
    }

    void check() {
        pending_ = false;
        const bool relaid = std::exchange(relaid_, false);
        const bool scrolled = std::exchange(scrolled_, false);
        QWidget* focus = focusInside(area_);
        if (!focus || !area_->isVisible()) {
            seen_ = leftOut_ = nullptr;
            return;
        }
        layOutUpTo(area_, focus);
        if (inSight(area_, focus)) {
            seen_ = focus;
            leftOut_ = nullptr;
            return;
        }
        if (relaid && focus != leftOut_) {
            // Rows came or went above it, or the room changed: the view goes to the focus.
            area_->ensureWidgetVisible(focus, 0, focusRoom);
            scrolled_ = false;
            seen_ = focus;
        } else if (scrolled && focus == seen_) {
            // The user scrolled away from it: it comes along, when it can do so safely, and goes
            // on coming as the scroll goes on.
            seen_ = followOntoQuietStop(area_, focus);
            if (!seen_) leftOut_ = focus;
        }
    }

    QScrollArea* area_;
    std::vector<QPointer<QWidget>> watched_;
    // The focus at the last look when it was in sight; one a scroll or a reveal left out of sight.
    QPointer<QWidget> seen_;
    QPointer<QWidget> leftOut_;
    bool relaid_ = false;
    bool scrolled_ = false;
    bool pending_ = false;
};

FocusInSight* keeperOf(QScrollArea* area) {
    return area->findChild<FocusInSight*>(QString::fromLatin1(keeperName),
                                          Qt::FindDirectChildrenOnly);
}

// Shows `first` through `last`, as bringIntoSight says, the focus following onto `last`.
void showSpan(QWidget* first, QWidget* last, bool lead) {
    QWidget* target = last;
    QScrollArea* area = areaHolding(target);
    if (!area || areaHolding(first) != area) return;
    layOutUpTo(area, first);
    layOutUpTo(area, target);
    const auto [lastTop, bottom] = span(area, target);
    int top = span(area, first).first;
    const int shown = area->viewport()->height();
    // Too tall together: `last` whole, at the bottom, with what lies nearest above it.
    if (first != last && bottom - top > shown) top = std::max(lastTop, bottom - shown);
    QScrollBar* bar = area->verticalScrollBar();
    int value = bar->value();
    if (lead || bottom - top > shown || top < value)
        value = top;
    else if (bottom > value + shown)
        value = bottom - shown;
    bar->setValue(std::clamp(value, bar->minimum(), bar->maximum()));
    // The focus is always where the user sees it.
    followIntoSight(area, target);
    if (FocusInSight* keeper = keeperOf(area)) keeper->accept();
}

}  // namespace

void keepFocusInSight(QScrollArea* area) {
    if (area && !keeperOf(area)) new FocusInSight(area);
}

void bringIntoSight(QWidget* target, bool lead) {
    showSpan(target, target, lead);
}

void bringIntoSight(QWidget* first, QWidget* last) {
    showSpan(first, last, false);
}

bool fitInSight(QWidget* first, QWidget* last) {
    QScrollArea* area = areaHolding(last);
    if (!area || areaHolding(first) != area) return true;
    layOutUpTo(area, first);
    layOutUpTo(area, last);
    return span(area, last).second - span(area, first).first <= area->viewport()->height();
}

void bringIntoSightBesideFocus(QWidget* target) {
    QScrollArea* area = areaHolding(target);
    if (!area) return;
    layOutUpTo(area, target);
    const int shown = area->viewport()->height();
    QScrollBar* bar = area->verticalScrollBar();
    const auto [top, bottom] = span(area, target);
    // The values that show all of it, its top leading when it is too tall for that.
    const int highest = top;
    const int lowest = std::min(top, bottom - shown);
    int value = std::clamp(bar->value(), lowest, highest);
    if (QWidget* focus = focusInside(area)) {
        layOutUpTo(area, focus);
        // The values that keep the focused control, with room around it, in sight; its top
        // leading when it is too tall for that. Where they meet those of the target, the least
        // scroll that shows both.
        const auto [focusTop, focusBottom] = span(area, focus);
        const int focusHighest = focusTop - focusRoom;
        const int focusLowest = std::min(focusHighest, focusBottom + focusRoom - shown);
        if (std::max(lowest, focusLowest) <= std::min(highest, focusHighest))
            value =
                std::clamp(value, std::max(lowest, focusLowest), std::min(highest, focusHighest));
    }
    bar->setValue(std::clamp(value, bar->minimum(), bar->maximum()));
    // Where both did not fit, the focus follows into sight, into the target where it can.
    followIntoSight(area, target);
    if (FocusInSight* keeper = keeperOf(area)) keeper->accept();
}

}  // namespace vellox::companion
