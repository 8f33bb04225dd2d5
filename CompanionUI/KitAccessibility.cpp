#include "CompanionUI/KitAccessibility.h"

#include "CompanionUI/MacRows.h"
#include "CompanionUI/MacSwitch.h"
#include "CompanionUI/MacText.h"
#include "CompanionUI/Presentation/KitMetrics.h"
#include "CompanionUI/SettingsRail.h"
#include "CompanionUI/WelcomeProgressBar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QPointer>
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

// One segment of a switch: a radio button that is checked while its option is selected.
class SegmentAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    SegmentAccessible(MacSwitch* owner, std::size_t index) : owner_(owner), index_(index) {}

    bool isValid() const override { return owner_ && index_ < owner_->optionCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return owner_ && owner_->window() ? owner_->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override {
        return owner_ ? QAccessible::queryAccessibleInterface(owner_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name || !isValid()) return {};
        return owner_->title(index_);
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        double w = owner_->segmentWidth();
        QRect local(static_cast<int>(3 + index_ * w), 3, static_cast<int>(w), owner_->height() - 6);
        return QRect(owner_->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::RadioButton; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.checkable = true;
        s.checked = owner_->selection() == index_;
        s.selected = s.checked;
        s.disabled = !owner_->isEnabled();
        s.invisible = !owner_->isVisible();
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction() && isValid()) owner_->choose(index_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<MacSwitch> owner_;
    std::size_t index_;
};

// A switch that takes clicks is a group of its segments; a read-only one is one text.
class SwitchAccessible : public QAccessibleWidget {
public:
    explicit SwitchAccessible(MacSwitch* owner)
        : QAccessibleWidget(owner,
                            owner->readOnly() ? QAccessible::StaticText : QAccessible::Grouping) {}
    ~SwitchAccessible() override {
        for (QAccessible::Id id : segments_)
            if (id) QAccessible::deleteAccessibleInterface(id);
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            auto selected = owner()->selection();
            return selected ? owner()->title(*selected) : QString();
        }
        return QAccessibleWidget::text(t);
    }
    int childCount() const override {
        return owner()->readOnly() ? 0 : static_cast<int>(owner()->optionCount());
    }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        if (segments_.size() < owner()->optionCount()) segments_.resize(owner()->optionCount(), 0);
        auto& id = segments_[static_cast<std::size_t>(index)];
        if (!id)
            id = QAccessible::registerAccessibleInterface(
                new SegmentAccessible(owner(), static_cast<std::size_t>(index)));
        return QAccessible::accessibleInterface(id);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (int i = 0; i < childCount(); ++i)
            if (this->child(i) == child) return i;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        if (owner()->readOnly()) return nullptr;
        auto index = owner()->segmentAt(QPointF(owner()->mapFromGlobal(QPoint(x, y))));
        return index ? child(static_cast<int>(*index)) : nullptr;
    }

private:
    MacSwitch* owner() const { return static_cast<MacSwitch*>(widget()); }
    mutable std::vector<QAccessible::Id> segments_;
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

QAccessible::Role qtRole(KitRole role) {
    switch (role) {
    case KitRole::window: return QAccessible::Window;
    case KitRole::dialog: return QAccessible::Dialog;
    case KitRole::heading: return QAccessible::Heading;
    case KitRole::pageTabList: return QAccessible::PageTabList;
    }
    return QAccessible::Client;
}

// A widget whose place gives it its role: a window, a dialog, a heading, a page-tab list.
class RoleAccessible : public QAccessibleWidget {
public:
    RoleAccessible(QWidget* widget, KitRole role) : QAccessibleWidget(widget, qtRole(role)) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            if (auto* label = qobject_cast<QLabel*>(widget())) return label->text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* kitFactory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    const QVariant role = object->property(roleProperty);
    if (role.isValid())
        return new RoleAccessible(static_cast<QWidget*>(object),
                                  static_cast<KitRole>(role.toInt()));
    if (auto* item = dynamic_cast<RailItemButton*>(object)) return new RailItemAccessible(item);
    if (auto* row = dynamic_cast<MacToggleRow*>(object)) return new ToggleRowAccessible(row);
    if (auto* owner = dynamic_cast<MacSwitch*>(object)) return new SwitchAccessible(owner);
    if (object->property(codeProperty).isValid())
        return new CodeAccessible(static_cast<QWidget*>(object));
    if (auto* bar = dynamic_cast<WelcomeProgressBar*>(object)) return new ProgressAccessible(bar);
    return nullptr;
}

}  // namespace

namespace {

bool kitMade(QAccessibleInterface* iface) {
    return dynamic_cast<ToggleRowAccessible*>(iface) || dynamic_cast<SwitchAccessible*>(iface) ||
           dynamic_cast<CodeAccessible*>(iface) || dynamic_cast<RailItemAccessible*>(iface) ||
           dynamic_cast<RoleAccessible*>(iface) || dynamic_cast<ProgressAccessible*>(iface);
}

void installKitFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(kitFactory);
        return true;
    }();
    (void)installed;
}

// Drops an interface cached before the kit's could be made (a name or parent set while the bases
// were being built), so the next query asks the kit's factory.
void dropPlainInterface(QWidget* widget) {
    QAccessibleInterface* cached = QAccessible::queryAccessibleInterface(widget);
    if (cached && !kitMade(cached))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(cached));
}

}  // namespace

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
