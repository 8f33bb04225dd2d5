#include "CompanionUI/KitAccessibility.h"

#include "CompanionUI/AccessibilityBusGuard.h"
#include "CompanionUI/FileListAccessible.h"
#include "CompanionUI/MacRows.h"
#include "CompanionUI/MacSwitch.h"
#include "CompanionUI/MacText.h"
#include "CompanionUI/Presentation/KitMetrics.h"
#include "CompanionUI/SettingsRail.h"
#include "CompanionUI/WelcomeProgressBar.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <vector>

namespace vellox::companion {

namespace {

constexpr const char* roleProperty = "velloxKitRole";

// A live status first, then the explanation: "1 iPad on the cable. Lowest delay. …".
QString statusThenHint(const QString& status, const QString& hint) {
    if (status.isEmpty()) return hint;
    if (hint.isEmpty()) return status;
    const QChar last = status.back();
    const bool ended = last == u'.' || last == u'\u2026' || last == u'!' || last == u'?';
    return status + (ended ? QStringLiteral(" ") : QStringLiteral(". ")) + hint;
}

// One toggle: the row's title is its name, the switch inside is not a child of its own.
class ToggleRowAccessible : public QAccessibleWidget {
public:
    explicit ToggleRowAccessible(MacToggleRow* row)
        : QAccessibleWidget(row, QAccessible::CheckBox) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = row()->isOn();
        return s;
    }
    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name: return row()->accessibleName();
        // The value beside the switch is the row's live status ("1 iPad on the cable"); screen
        // readers on this desktop read a description, not a text value.
        case QAccessible::Description:
            return statusThenHint(row()->valueText(), row()->accessibleDescription());
        case QAccessible::Help: return row()->accessibleDescription();
        case QAccessible::Value: return row()->valueText();
        default: return QAccessibleWidget::text(t);
        }
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (row()->isEnabled()) names << toggleAction() << pressAction();
        return names;
    }
    void doAction(const QString& name) override {
        if ((name == toggleAction() || name == pressAction()) && row()->isEnabled())
            row()->flip();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    MacToggleRow* row() const { return static_cast<MacToggleRow*>(widget()); }
};

// One segment of a switch: a radio button, checked (and selected) while its option is. Each is
// focusable, the arrows moving between them; the focus is on the checked one.
class SegmentAccessible : public QAccessibleWidget {
public:
    explicit SegmentAccessible(MacSwitchSegment* segment)
        : QAccessibleWidget(segment, QAccessible::RadioButton) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.focusable = true;
        s.checkable = true;
        s.checked = segment()->checked();
        s.selected = s.checked;
        return s;
    }
    QStringList actionNames() const override {
        return QAccessibleWidget::actionNames() << pressAction();
    }
    void doAction(const QString& name) override {
        if (name == pressAction())
            segment()->owner()->choose(segment()->index());
        else
            QAccessibleWidget::doAction(name);
    }

private:
    MacSwitchSegment* segment() const { return static_cast<MacSwitchSegment*>(widget()); }
};

// A switch that takes clicks is a group of its segments, valued with the chosen option; a
// read-only one is one text. The focus is on a segment, never on the group.
class SwitchAccessible : public QAccessibleWidget {
public:
    explicit SwitchAccessible(MacSwitch* owner)
        : QAccessibleWidget(owner,
                            owner->readOnly() ? QAccessible::StaticText : QAccessible::Grouping) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.focused = false;
        s.focusable = false;
        return s;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            auto selected = owner()->selection();
            return selected ? owner()->title(*selected) : QString();
        }
        return QAccessibleWidget::text(t);
    }

private:
    MacSwitch* owner() const { return static_cast<MacSwitch*>(widget()); }
};

constexpr const char* codeProperty = "velloxCode";
constexpr const char* codeLabelProperty = "velloxCodeLabel";

// A code: its name says what it is and spells it out, its value is the code itself, it can be
// selected, and the label beside it (when it has one) labels it.
class CodeAccessible : public QAccessibleWidget {
public:
    explicit CodeAccessible(QWidget* code) : QAccessibleWidget(code, QAccessible::StaticText) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectableText = true;
        return s;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return widget()->property(codeProperty).toString();
        return QAccessibleWidget::text(t);
    }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override {
        auto found = QAccessibleWidget::relations(match);
        const auto label = widget()->property(codeLabelProperty).value<QPointer<QWidget>>();
        if ((match & QAccessible::Label) && label)
            if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(label.data()))
                found.append({iface, QAccessible::Label});
        return found;
    }
};

// A page button of the settings rail: a page tab, selected while its page shows.
class RailItemAccessible : public QAccessibleWidget {
public:
    explicit RailItemAccessible(RailItemButton* item)
        : QAccessibleWidget(item, QAccessible::PageTab) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = item()->active();
        return s;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && item()->accessibleName().isEmpty()) return item()->text();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override {
        return QAccessibleWidget::actionNames() << pressAction();
    }
    void doAction(const QString& name) override {
        if (name == pressAction())
            item()->click();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    RailItemButton* item() const { return static_cast<RailItemButton*>(widget()); }
};

// The welcome's step indicator: a progress bar whose value is the share done and whose text value
// is the step ("Step 2 of 3").
class ProgressAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ProgressAccessible(WelcomeProgressBar* bar)
        : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return bar()->label();
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return std::clamp(bar()->progress(), 0.0, 1.0); }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 1.0; }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 0.0; }

private:
    WelcomeProgressBar* bar() const { return static_cast<WelcomeProgressBar*>(widget()); }
};

// A scroll area as Qt presents it (its viewport, then the bars and the corner while they show),
// with nothing past its last child: a reader whose count went stale asks one further, and Qt's
// own interface for scroll areas reads that child from beyond the end of its list.
class ScrollAreaAccessible : public QAccessibleWidget {
public:
    explicit ScrollAreaAccessible(QAbstractScrollArea* area)
        : QAccessibleWidget(area, QAccessible::Client) {}

    bool isValid() const override { return QAccessibleWidget::isValid() && area()->viewport(); }
    int childCount() const override { return static_cast<int>(parts().size()); }
    QAccessibleInterface* child(int index) const override {
        const QWidgetList shown = parts();
        if (index < 0 || index >= shown.size()) return nullptr;
        return QAccessible::queryAccessibleInterface(shown.at(index));
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child || !child->object() || !child->object()->isWidgetType()) return -1;
        return static_cast<int>(parts().indexOf(static_cast<QWidget*>(child->object())));
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        if (!area()->isVisible()) return nullptr;
        for (QWidget* part : parts())
            if (QRect(part->mapToGlobal(QPoint(0, 0)), part->size()).contains(x, y))
                return QAccessible::queryAccessibleInterface(part);
        return nullptr;
    }

private:
    QAbstractScrollArea* area() const { return static_cast<QAbstractScrollArea*>(widget()); }
    // What a reader sees of the area: the viewport always, a bar (in its container, with the
    // widgets put beside it) and the corner only while they show.
    QWidgetList parts() const {
        QWidgetList shown;
        if (QWidget* viewport = area()->viewport()) shown.append(viewport);
        for (QScrollBar* bar : {area()->horizontalScrollBar(), area()->verticalScrollBar()})
            if (bar && bar->isVisible() && bar->parentWidget()) shown.append(bar->parentWidget());
        if (QWidget* corner = area()->cornerWidget(); corner && corner->isVisible())
            shown.append(corner);
        return shown;
    }
};

QAccessible::Role qtRole(KitRole role) {
    switch (role) {
    case KitRole::window: return QAccessible::Window;
    case KitRole::dialog: return QAccessible::Dialog;
    case KitRole::heading: return QAccessible::Heading;
    case KitRole::pageTabList: return QAccessible::PageTabList;
    case KitRole::list: return QAccessible::List;
    case KitRole::listItem: return QAccessible::ListItem;
    }
    return QAccessible::Client;
}

// A widget whose place gives it its role: a window, a dialog, a heading, a page-tab list, a list
// and its items.
class RoleAccessible : public QAccessibleWidget {
public:
    RoleAccessible(QWidget* widget, KitRole role) : QAccessibleWidget(widget, qtRole(role)) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            if (auto* label = qobject_cast<QLabel*>(widget())) return label->text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* kitFactory(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    const QVariant role = object->property(roleProperty);
    if (role.isValid())
        return new RoleAccessible(static_cast<QWidget*>(object),
                                  static_cast<KitRole>(role.toInt()));
    if (QAccessibleInterface* files = fileListAccessible(className, object)) return files;
    // Asked class by class from the most derived: a text edit or an item view, scroll areas with
    // interfaces of their own, is answered by Qt before its scroll-area base is asked for.
    if (className == QLatin1String("QScrollArea") ||
        className == QLatin1String("QAbstractScrollArea"))
        if (auto* area = qobject_cast<QAbstractScrollArea*>(object))
            return new ScrollAreaAccessible(area);
    if (auto* item = dynamic_cast<RailItemButton*>(object)) return new RailItemAccessible(item);
    if (auto* row = dynamic_cast<MacToggleRow*>(object)) return new ToggleRowAccessible(row);
    if (auto* owner = dynamic_cast<MacSwitch*>(object)) return new SwitchAccessible(owner);
    if (auto* segment = dynamic_cast<MacSwitchSegment*>(object))
        return new SegmentAccessible(segment);
    if (object->property(codeProperty).isValid())
        return new CodeAccessible(static_cast<QWidget*>(object));
    if (auto* bar = dynamic_cast<WelcomeProgressBar*>(object)) return new ProgressAccessible(bar);
    return nullptr;
}

}  // namespace

namespace {

bool kitMade(QAccessibleInterface* iface) {
    return dynamic_cast<ToggleRowAccessible*>(iface) || dynamic_cast<SwitchAccessible*>(iface) ||
           dynamic_cast<SegmentAccessible*>(iface) || dynamic_cast<CodeAccessible*>(iface) ||
           dynamic_cast<RailItemAccessible*>(iface) || dynamic_cast<RoleAccessible*>(iface) ||
           dynamic_cast<ProgressAccessible*>(iface) || dynamic_cast<ScrollAreaAccessible*>(iface);
}

void installKitFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(kitFactory);
        return true;
    }();
    (void)installed;
    guardAccessibilityBus();
}

// Drops an interface cached before the kit's could be made (a name or parent set while the bases
// were being built), so the next query asks the kit's factory.
void dropPlainInterface(QWidget* widget) {
    QAccessibleInterface* cached = QAccessible::queryAccessibleInterface(widget);
    if (cached && !kitMade(cached))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(cached));
}

}  // namespace

void installKitAccessibility() {
    installKitFactory();
}

void adoptKitAccessible(QWidget* widget) {
    installKitFactory();
    dropPlainInterface(widget);
}

void setKitRole(QWidget* widget, KitRole role) {
    installKitFactory();
    const QVariant old = widget->property(roleProperty);
    widget->setProperty(roleProperty, static_cast<int>(role));
    if (old.isValid() && old.toInt() != static_cast<int>(role)) {
        if (QAccessibleInterface* cached = QAccessible::queryAccessibleInterface(widget))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(cached));
        return;
    }
    dropPlainInterface(widget);
}

void nameCode(QWidget* stop, const QString& what, const QString& code, CodeReading reading,
              QWidget* labelledBy) {
    const std::string spoken = reading == CodeReading::characters
                                   ? KitTexts::spokenCode(what.toStdString(), code.toStdString())
                                   : KitTexts::spokenGroups(what.toStdString(), code.toStdString());
    const bool made = stop->property(codeProperty).isValid();
    stop->setProperty(codeProperty, code);
    stop->setProperty(codeLabelProperty, QVariant::fromValue(QPointer<QWidget>(labelledBy)));
    if (!made) adoptKitAccessible(stop);
    const QString name = QString::fromStdString(spoken);
    if (stop->accessibleName() != name) stop->setAccessibleName(name);
}

void announceDescription(QWidget* widget) {
    QAccessibleEvent event(widget, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

}  // namespace vellox::companion
