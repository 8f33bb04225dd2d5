#include "CompanionUI/AccessibilityBusGuard.h"

#include "CompanionUI/AtSpiCallRules.h"

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QThread>
#include <QWidget>
#include <QXmlStreamReader>

#include <optional>

namespace vellox::companion {

namespace {

// Qt's bridge names its connection to the accessibility bus so; it puts the application at
// rootPath and every other accessible at accessiblePath/<its id>, and itself (as the device
// event controller) at deviceEventsPath.
const QString connectionName = QStringLiteral("a11y");
const QString accessiblePath = QStringLiteral("/org/a11y/atspi/accessible");
const QString rootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString deviceEventsPath = QStringLiteral("/org/a11y/atspi/registry/deviceeventcontroller");

const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString introspectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");
const QString peerInterface = QStringLiteral("org.freedesktop.DBus.Peer");

bool standardInterface(const QString& name) {
    return name == propertiesInterface || name == introspectableInterface || name == peerInterface;
}

// What an interface of the bridge's objects holds, as its introspection declares it.
struct Declared {
    QHash<QString, QString> methods;  // member → the signature of its arguments
    QHash<QString, bool> properties;  // property → whether it may be set
    QStringList readable;
};

// Every interface the introspection `xml` declares, by name. The bridge gives its interfaces one
// after another, without the node around them that makes one document.
QHash<QString, Declared> declaredIn(const QString& xml) {
    QHash<QString, Declared> found;
    QXmlStreamReader reader(QStringLiteral("<node>") + xml + QStringLiteral("</node>"));
    Declared* current = nullptr;
    QString* method = nullptr;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement) {
            if (reader.name() == QLatin1String("interface")) current = nullptr;
            if (reader.name() == QLatin1String("method")) method = nullptr;
            continue;
        }
        if (token != QXmlStreamReader::StartElement) continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        const QString name = attributes.value(QLatin1String("name")).toString();
        if (reader.name() == QLatin1String("interface")) {
            current = &found[name];
        } else if (current && reader.name() == QLatin1String("method")) {
            method = &current->methods[name];
        } else if (method && reader.name() == QLatin1String("arg")) {
            // A method's arguments are what it takes unless they say they are what it gives.
            if (attributes.value(QLatin1String("direction")) != QLatin1String("out"))
                method->append(attributes.value(QLatin1String("type")));
        } else if (current && reader.name() == QLatin1String("property")) {
            const auto access = attributes.value(QLatin1String("access"));
            current->properties.insert(name, access.contains(QLatin1String("write")));
            if (access.contains(QLatin1String("read"))) current->readable.append(name);
        }
    }
    return found;
}

// The accessible the bridge serves at `path`, when it has a valid one.
QAccessibleInterface* accessibleAt(const QString& path) {
    QAccessibleInterface* object = nullptr;
    if (path == rootPath) {
        object = QAccessible::queryAccessibleInterface(qApp);
    } else if (path.startsWith(accessiblePath + u'/')) {
        bool number = false;
        const uint id = QStringView(path).mid(accessiblePath.size() + 1).toUInt(&number);
        if (number) object = QAccessible::accessibleInterface(id);
    }
    return object && object->isValid() ? object : nullptr;
}

// The widget an accessible stands for, or the nearest one it is part of (a cell of a list).
QWidget* widgetOf(QAccessibleInterface& object) {
    for (QAccessibleInterface* each = &object; each; each = each->parent())
        if (QObject* owner = each->object(); owner && owner->isWidgetType())
            return static_cast<QWidget*>(owner);
    return nullptr;
}

// Whether a modal window keeps the pointer and the keyboard from `object`, as Qt keeps its input
// from a window: every other window for an application-modal one, the windows it stands over for
// a window-modal one.
bool behindModalWindow(QAccessibleInterface& object) {
    QWidget* modal = QApplication::activeModalWidget();
    QWidget* widget = widgetOf(object);
    if (!modal || !widget) return false;
    for (QWidget* each = widget; each; each = each->parentWidget())
        if (each == modal) return false;
    if (modal->windowModality() == Qt::ApplicationModal) return true;
    for (QWidget* under = modal->parentWidget(); under; under = under->parentWidget())
        if (under->window() == widget->window()) return true;
    return false;
}

// Stands on the accessibility bus where Qt's bridge would, and hands it only the calls it can
// take (AtSpiCallRules.h says which, and how each is checked). Lives on the main thread, as the
// bridge and every accessible do: QtDBus calls an object on the thread it lives on.
class BusGuard final : public QDBusVirtualObject, public QAccessible::ActivationObserver {
public:
    explicit BusGuard(QObject* parent) : QDBusVirtualObject(parent) {
        QAccessible::installActivationObserver(this);
    }
    ~BusGuard() override { QAccessible::removeActivationObserver(this); }

    // The bridge turns accessibility on just before it puts its objects on the bus, whenever it
    // joins the bus (at the start, or later when the accessibility bus comes up): the guard is
    // there first, so no call ever reaches the bridge past it.
    void accessibilityActiveChanged(bool active) override {
        if (active) takePlace();
    }

    // Registers the guard where the bridge's objects live; when the bridge is there already, in
    // its place.
    void takePlace() {
        QDBusConnection bus(connectionName);
        if (!bus.isConnected()) return;
        QObject* there = bus.objectRegisteredAt(accessiblePath);
        if (there == this) return;
        if (there) {
            auto* adaptor = qobject_cast<QDBusVirtualObject*>(there);
            if (!adaptor) return;
            bridge_ = adaptor;
            bus.unregisterObject(accessiblePath);
        }
        bus.registerVirtualObject(accessiblePath, this, QDBusConnection::SubPath);
    }

    QString introspect(const QString& path) const override {
        QDBusVirtualObject* target = bridge();
        return target ? target->introspect(path) : QString();
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override {
        QDBusVirtualObject* target = bridge();
        const QString interface = message.interface();
        // Introspection, the peer interface and calls that name no interface are QtDBus's own
        // (it asks introspect() above); the bridge takes none of them.
        if (!target || interface.isEmpty() || interface == introspectableInterface ||
            interface == peerInterface)
            return false;
        // Accessibles are read on their own thread only.
        if (QThread::currentThread() != thread())
            return refuse(message, bus, QDBusError::Failed, QStringLiteral("Not answered here"));
        if (interface == propertiesInterface) return properties(message, bus, *target);

        const QString member = message.member();
        const atspi::MethodRule* rule = atspi::methodRule(interface, member);
        if (!atspi::knownInterface(interface))
            return refuse(message, bus, QDBusError::UnknownInterface,
                          QStringLiteral("No interface %1 here").arg(interface));
        if (!rule)
            return refuse(message, bus, QDBusError::UnknownMethod,
                          QStringLiteral("No method %1 in %2").arg(member, interface));
        if (message.signature() != rule->signature)
            return refuse(message, bus, QDBusError::InvalidArgs,
                          QStringLiteral("%1.%2 takes (%3), not (%4)")
                              .arg(interface, member, rule->signature, message.signature()));
        QAccessibleInterface* object = accessibleAt(message.path());
        if (!object)
            return refuse(message, bus, QDBusError::UnknownObject,
                          QStringLiteral("No object at %1").arg(message.path()));
        if (!has(*object, message.path(), interface, bus))
            return refuse(message, bus, QDBusError::UnknownInterface,
                          QStringLiteral("%1 has no interface %2").arg(message.path(), interface));
        // What the bridge does not declare as the guard knows it, it does not take so: the
        // bridge answers which interfaces an object has without declaring the question.
        const bool interfacesAsked =
            interface == accessibleInterface && member == QLatin1String("GetInterfaces");
        const Declared* declared = declaredFor(message.path(), interface, *target);
        if (!interfacesAsked &&
            (!declared || declared->methods.value(member, QStringLiteral("-")) != rule->signature))
            return refuse(message, bus, QDBusError::UnknownMethod,
                          QStringLiteral("No method %1 in %2 here").arg(member, interface));
        if (rule->changes && behindModalWindow(*object))
            return refuse(message, bus, QDBusError::AccessDenied,
                          QStringLiteral("%1 is behind a modal dialog").arg(message.path()));
        return act(rule->judge({*object, message.arguments(), bus.baseService()}), message, bus,
                   *target);
    }

private:
    // The bridge's own handler of its objects: the virtual object beside it on its connection.
    QDBusVirtualObject* bridge() const {
        if (!bridge_) {
            QDBusConnection bus(connectionName);
            if (QObject* owner = bus.objectRegisteredAt(deviceEventsPath))
                for (QObject* child : owner->children())
                    if (auto* adaptor = qobject_cast<QDBusVirtualObject*>(child);
                        adaptor && adaptor != this) {
                        bridge_ = adaptor;
                        break;
                    }
        }
        return qobject_cast<QDBusVirtualObject*>(bridge_.data());
    }

    // Hands the call on, answers it or refuses it, as judged.
    static bool act(const atspi::Verdict& verdict, const QDBusMessage& message,
                    const QDBusConnection& bus, QDBusVirtualObject& target) {
        switch (verdict.kind) {
        case atspi::Verdict::Kind::pass: {
            // The same call (its reply goes where the original's would), with the arguments as
            // checked.
            QDBusMessage checked = message;
            if (verdict.values != message.arguments()) checked.setArguments(verdict.values);
            const bool taken = target.handleMessage(checked, bus);
            if (taken && verdict.answerAfter) bus.send(message.createReply());
            return taken;
        }
        case atspi::Verdict::Kind::answer: return bus.send(message.createReply(verdict.values));
        case atspi::Verdict::Kind::refuse: break;
        }
        return refuse(message, bus, verdict.error, verdict.why);
    }

    // What `interface` declares, learnt from the first object that has it.
    const Declared* declaredFor(const QString& path, const QString& interface,
                                QDBusVirtualObject& target) {
        auto found = declared_.constFind(interface);
        if (found == declared_.constEnd()) {
            const QHash<QString, Declared> learnt = declaredIn(target.introspect(path));
            for (auto i = learnt.constBegin(); i != learnt.constEnd(); ++i)
                declared_.insert(i.key(), i.value());
            found = declared_.constFind(interface);
        }
        return found == declared_.constEnd() ? nullptr : &*found;
    }

    // The interfaces the object at `path` has, as the bridge says; nothing when there is none.
    static std::optional<QStringList> interfacesOf(const QString& path,
                                                   const QDBusConnection& bus) {
        // Called on the program's own name, the call is answered here and now, without the bus.
        const QDBusMessage reply =
            bus.call(QDBusMessage::createMethodCall(bus.baseService(), path, accessibleInterface,
                                                    QStringLiteral("GetInterfaces")),
                     QDBus::Block);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
            return std::nullopt;
        return reply.arguments().constFirst().toStringList();
    }

    // Whether the bridge lists `interface` for the object, and the object has what the bridge
    // reads for it.
    static bool has(QAccessibleInterface& object, const QString& path, const QString& interface,
                    const QDBusConnection& bus) {
        if (interface == accessibleInterface) return true;
        const std::optional<QStringList> interfaces = interfacesOf(path, bus);
        return interfaces && interfaces->contains(interface) && atspi::servedBy(object, interface);
    }

    // Get of a property the guard lets be read, and Set of one it lets be set, of an interface
    // the object has, go to the bridge; GetAll is answered here.
    bool properties(const QDBusMessage& message, const QDBusConnection& bus,
                    QDBusVirtualObject& target) {
        const QString member = message.member();
        const bool get = member == QLatin1String("Get");
        const bool set = member == QLatin1String("Set");
        const bool all = member == QLatin1String("GetAll");
        if (!get && !set && !all)
            return refuse(message, bus, QDBusError::UnknownMethod,
                          QStringLiteral("No method %1 in %2").arg(member, propertiesInterface));
        const QString expected = all   ? QStringLiteral("s")
                                 : get ? QStringLiteral("ss")
                                       : QStringLiteral("ssv");
        if (message.signature() != expected)
            return refuse(message, bus, QDBusError::InvalidArgs,
                          QStringLiteral("%1.%2 takes (%3), not (%4)")
                              .arg(propertiesInterface, member, expected, message.signature()));
        const QString interface = message.arguments().at(0).toString();
        if (all) return getAll(message, bus, interface);

        const QString name = message.arguments().at(1).toString();
        if (!atspi::knownInterface(interface))
            return refuse(message, bus, QDBusError::UnknownInterface,
                          QStringLiteral("No interface %1 here").arg(interface));
        QAccessibleInterface* object = accessibleAt(message.path());
        if (!object)
            return refuse(message, bus, QDBusError::UnknownObject,
                          QStringLiteral("No object at %1").arg(message.path()));
        const Declared* declared = declaredFor(message.path(), interface, target);
        if (!declared || !declared->properties.contains(name) ||
            !atspi::readableProperties(interface).contains(name))
            return refuse(message, bus, QDBusError::UnknownProperty,
                          QStringLiteral("No property %1 in %2").arg(name, interface));
        if (set && !declared->properties.value(name))
            return refuse(message, bus, QDBusError::PropertyReadOnly,
                          QStringLiteral("%1.%2 cannot be set").arg(interface, name));
        if (get && !declared->readable.contains(name))
            return refuse(message, bus, QDBusError::AccessDenied,
                          QStringLiteral("%1.%2 cannot be read").arg(interface, name));
        if (!has(*object, message.path(), interface, bus))
            return refuse(message, bus, QDBusError::UnknownInterface,
                          QStringLiteral("%1 has no interface %2").arg(message.path(), interface));
        if (get) return target.handleMessage(message, bus);
        if (behindModalWindow(*object))
            return refuse(message, bus, QDBusError::AccessDenied,
                          QStringLiteral("%1 is behind a modal dialog").arg(message.path()));
        const QVariant value = qvariant_cast<QDBusVariant>(message.arguments().at(2)).variant();
        return act(atspi::judgeSet(*object, interface, name, value), message, bus, target);
    }

    // Every readable property of `interface` (of every interface the object has, when it names
    // none) with the value a Get of it gives.
    bool getAll(const QDBusMessage& message, const QDBusConnection& bus, const QString& interface) {
        const QString path = message.path();
        const std::optional<QStringList> has = interfacesOf(path, bus);
        if (!has)
            return refuse(message, bus, QDBusError::UnknownObject,
                          QStringLiteral("No object at %1").arg(path));
        QVariantMap values;
        if (!standardInterface(interface)) {
            if (!interface.isEmpty() && !has->contains(interface))
                return refuse(message, bus, QDBusError::UnknownInterface,
                              QStringLiteral("%1 has no interface %2").arg(path, interface));
            for (const QString& each : interface.isEmpty() ? *has : QStringList{interface}) {
                for (const QString& name : atspi::readableProperties(each)) {
                    QDBusMessage get = QDBusMessage::createMethodCall(
                        bus.baseService(), path, propertiesInterface, QStringLiteral("Get"));
                    get << each << name;
                    const QDBusMessage reply = bus.call(get, QDBus::Block);
                    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
                        continue;
                    // The bridge gives each value as a variant already: the map wraps it once.
                    QVariant value = reply.arguments().constFirst();
                    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
                        value = qvariant_cast<QDBusVariant>(value).variant();
                    values.insert(name, value);
                }
            }
        }
        return bus.send(message.createReply(QVariant::fromValue(values)));
    }

    static bool refuse(const QDBusMessage& message, const QDBusConnection& bus,
                       QDBusError::ErrorType error, const QString& why) {
        bus.send(message.createErrorReply(error, why));
        return true;
    }

    mutable QPointer<QObject> bridge_;
    QHash<QString, Declared> declared_;
};

}  // namespace

void guardAccessibilityBus() {
    static QPointer<BusGuard> guard;
    if (guard || !qApp) return;
    atspi::registerAnswerTypes();
    guard = new BusGuard(qApp);
    // Already on (the bridge found its bus as the application started): take its place now,
    // before the event loop hands it any call.
    if (QAccessible::isActive()) guard->takePlace();
}

}  // namespace vellox::companion
