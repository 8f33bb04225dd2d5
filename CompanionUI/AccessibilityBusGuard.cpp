#include "CompanionUI/AccessibilityBusGuard.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QXmlStreamReader>

#include <optional>

namespace vellox::companion {

namespace atspi {

// An object on the accessibility bus as AT-SPI names one: the bus name and the path.
struct ObjectReference {
    QString service;
    QDBusObjectPath path;
};

QDBusArgument& operator<<(QDBusArgument& argument, const ObjectReference& reference) {
    argument.beginStructure();
    argument << reference.service << reference.path;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ObjectReference& reference) {
    argument.beginStructure();
    argument >> reference.service >> reference.path;
    argument.endStructure();
    return argument;
}

}  // namespace atspi

namespace {

// Qt's bridge names its connection to the accessibility bus so; it puts the application at
// rootPath and every other accessible at accessiblePath/<its id>, and itself (as the device
// event controller) at deviceEventsPath.
const QString connectionName = QStringLiteral("a11y");
const QString accessiblePath = QStringLiteral("/org/a11y/atspi/accessible");
const QString rootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString nullPath = QStringLiteral("/org/a11y/atspi/null");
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
    QStringList readable;             // in the declared order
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

// The accessible the bridge serves at `path`, when it has one.
QAccessibleInterface* accessibleAt(const QString& path) {
    if (path == rootPath) return QAccessible::queryAccessibleInterface(qApp);
    if (!path.startsWith(accessiblePath + u'/')) return nullptr;
    bool number = false;
    const uint id = QStringView(path).mid(accessiblePath.size() + 1).toUInt(&number);
    return number ? QAccessible::accessibleInterface(id) : nullptr;
}

// Stands on the accessibility bus where Qt's bridge would, and hands it the calls it can take.
// Lives on the main thread, as the bridge does.
class BusGuard final : public QDBusVirtualObject, public QAccessible::ActivationObserver {
public:
    explicit BusGuard(QObject* parent) : QDBusVirtualObject(parent) {
        QAccessible::installActivationObserver(this);
    }
    ~BusGuard() override { QAccessible::removeActivationObserver(this); }

    // The bridge turns accessibility on just before it puts its objects on the bus: the guard
    // is there first, so no call ever reaches the bridge past it.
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
        if (interface == propertiesInterface) return properties(message, bus, *target);

        const QString member = message.member();
        const Declared* declared = declaredFor(message.path(), interface, *target);
        if (!declared)
            return refuse(message, bus, QDBusError::UnknownInterface,
                          QStringLiteral("No interface %1 here").arg(interface));
        // The bridge answers which interfaces an object has without declaring the question.
        const bool interfacesAsked =
            interface == accessibleInterface && member == QLatin1String("GetInterfaces");
        const auto method = declared->methods.constFind(member);
        if (method == declared->methods.constEnd() && !interfacesAsked)
            return refuse(message, bus, QDBusError::UnknownMethod,
                          QStringLiteral("No method %1 in %2").arg(member, interface));
        const QString expected = interfacesAsked ? QString() : *method;
        if (message.signature() != expected)
            return refuse(message, bus, QDBusError::InvalidArgs,
                          QStringLiteral("%1.%2 takes (%3), not (%4)")
                              .arg(interface, member, expected, message.signature()));
        if (interface != accessibleInterface && !has(message.path(), interface, bus))
            return refuse(message, bus, QDBusError::UnknownInterface,
                          QStringLiteral("%1 has no interface %2").arg(message.path(), interface));
        if (interface == accessibleInterface && member == QLatin1String("GetChildAtIndex") &&
            pastTheEnds(message))
            return bus.send(message.createReply(QVariant::fromValue(
                atspi::ObjectReference{bus.baseService(), QDBusObjectPath(nullPath)})));
        return target->handleMessage(message, bus);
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

    static bool has(const QString& path, const QString& interface, const QDBusConnection& bus) {
        const std::optional<QStringList> interfaces = interfacesOf(path, bus);
        return interfaces && interfaces->contains(interface);
    }

    // Whether a GetChildAtIndex asks for a child before the first or past the last.
    static bool pastTheEnds(const QDBusMessage& message) {
        QAccessibleInterface* object = accessibleAt(message.path());
        if (!object || !object->isValid()) return false;  // the bridge says it has no such object
        const int index = message.arguments().constFirst().toInt();
        return index < 0 || index >= object->childCount();
    }

    // Get and Set of a property the interface declares (and lets be set), on an object that has
    // it, go to the bridge; GetAll is answered here.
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
        if (all) return getAll(message, bus, interface, target);

        const QString name = message.arguments().at(1).toString();
        const Declared* declared = declaredFor(message.path(), interface, target);
        if (!declared)
            return refuse(message, bus, QDBusError::UnknownInterface,
                          QStringLiteral("No interface %1 here").arg(interface));
        const auto property = declared->properties.constFind(name);
        if (property == declared->properties.constEnd())
            return refuse(message, bus, QDBusError::UnknownProperty,
                          QStringLiteral("No property %1 in %2").arg(name, interface));
        if (set && !*property)
            return refuse(message, bus, QDBusError::PropertyReadOnly,
                          QStringLiteral("%1.%2 cannot be set").arg(interface, name));
        if (get && !declared->readable.contains(name))
            return refuse(message, bus, QDBusError::AccessDenied,
                          QStringLiteral("%1.%2 cannot be read").arg(interface, name));
        if (interface != accessibleInterface && !has(message.path(), interface, bus))
            return refuse(message, bus, QDBusError::UnknownInterface,
                          QStringLiteral("%1 has no interface %2").arg(message.path(), interface));
        return target.handleMessage(message, bus);
    }

    // Every readable property of `interface` (of every interface the object has, when it names
    // none) with the value a Get of it gives.
    bool getAll(const QDBusMessage& message, const QDBusConnection& bus, const QString& interface,
                QDBusVirtualObject& target) {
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
                const Declared* declared = declaredFor(path, each, target);
                if (!declared) continue;
                for (const QString& name : declared->readable) {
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
    qDBusRegisterMetaType<atspi::ObjectReference>();
    guard = new BusGuard(qApp);
    // Already on (the bridge found its bus as the application started): take its place now,
    // before the event loop hands it any call.
    if (QAccessible::isActive()) guard->takePlace();
}

}  // namespace vellox::companion
