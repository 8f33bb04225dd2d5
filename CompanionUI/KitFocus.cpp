#include "CompanionUI/KitFocus.h"

#include "CompanionUI/MacStyle.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cstdint>
#include <unordered_set>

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

// After `area` scrolled to show `shown`, a focus it left out of sight follows into sight: to the
// first quiet stop of `shown` in sight, else the quiet stop in sight nearest to where it was.
void followIntoSight(QScrollArea* area, QWidget* shown) {
    QWidget* content = area->widget();
    QWidget* focus = content->window()->focusWidget();
    if (!focus || !content->isAncestorOf(focus) || inSight(area, focus)) return;
    auto fits = [area](QWidget* w) { return takesFocus(w) && quietStop(w) && inSight(area, w); };
    QWidget* to = nullptr;
    for (QWidget* widget : widgetsInLayoutOrder(shown))
        if (fits(widget)) {
            to = widget;
            break;
        }
    if (!to) to = stopBeside(content, focus, fits);
    if (to) giveFocus(to, keyboardFocused(focus));
}

}  // namespace

void bringIntoSight(QWidget* target, bool lead) {
    QScrollArea* area = nullptr;
    for (QWidget* at = target->parentWidget(); at && !area; at = at->parentWidget()) {
        auto* candidate = qobject_cast<QScrollArea*>(at);
        if (candidate && candidate->widget() && candidate->widget()->isAncestorOf(target))
            area = candidate;
    }
    if (!area) return;
    QWidget* content = area->widget();
    // Lay out what a state change just built, from the target up, so its place is known.
    for (QWidget* w = target; w && w != content; w = w->parentWidget())
        if (w->layout()) w->layout()->activate();
    if (content->layout()) content->layout()->activate();
    const int top = target->mapTo(content, QPoint(0, 0)).y();
    const int bottom = top + target->height();
    const int shown = area->viewport()->height();
    QScrollBar* bar = area->verticalScrollBar();
    int value = bar->value();
    if (lead || bottom - top > shown || top < value)
        value = top;
    else if (bottom > value + shown)
        value = bottom - shown;
    bar->setValue(std::clamp(value, bar->minimum(), bar->maximum()));
    // The focus is always where the user sees it.
    followIntoSight(area, target);
}

}  // namespace vellox::companion
