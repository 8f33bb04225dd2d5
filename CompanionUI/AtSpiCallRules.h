#pragma once

#include <QDBusError>
#include <QDBusObjectPath>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>

class QAccessibleInterface;
class QDBusArgument;

namespace vellox::companion::atspi {

// What the accessibility guard lets through to Qt's AT-SPI bridge, method by method. The rule: a
// call passes only when its method is listed here, and every argument that names a place (a
// child, a row, a column, a cell, an offset, a range, a length, an action or selection index) has
// been checked against the object's own counts or text length, or clamped into them; a place
// outside is answered here as AT-SPI answers one (the null object, an empty or zero answer,
// false); a method whose handler in the bridge is broken is answered here; every method not
// listed is refused. A list of calls known to be bad would miss the next one.

// An object on the accessibility bus as AT-SPI names one: the bus name and the path.
struct ObjectReference {
    QString service;
    QDBusObjectPath path;
};
QDBusArgument& operator<<(QDBusArgument& argument, const ObjectReference& reference);
const QDBusArgument& operator>>(const QDBusArgument& argument, ObjectReference& reference);

// Registers the types answers carry with QtDBus; once, before any is sent.
void registerAnswerTypes();

// What the guard does with one call.
struct Verdict {
    enum class Kind : uint8_t { pass, answer, refuse };
    Kind kind = Kind::refuse;
    // pass: the arguments the bridge reads (checked, clamped); answer: the reply's values.
    QVariantList values;
    QDBusError::ErrorType error = QDBusError::Failed;  // refuse
    QString why;                                       // refuse
    // pass: the bridge takes the call but sends no answer; the guard sends an empty one after.
    bool answerAfter = false;

    static Verdict pass(QVariantList arguments);
    static Verdict answer(QVariantList reply);
    static Verdict refuse(QDBusError::ErrorType error, QString why);
};

// A call to judge: the object it names (valid, on the main thread), its arguments (of the
// signature the rule names), and the guard's own bus name for the object references it answers.
struct Call {
    QAccessibleInterface& object;
    const QVariantList& arguments;
    const QString& service;
};

// One method the guard knows: the signature of what it takes, and the judge of its arguments.
struct MethodRule {
    QString signature;
    Verdict (*judge)(const Call&);
    // Whether it changes the object as the pointer and the keyboard do: such a call reaches only
    // what they can reach, never a window a modal dialog keeps them from. Qt's windows count on
    // that (a page changed under an open dialog may take the dialog with it).
    bool changes = false;
};

// The rule of `member` of `interface`; null when the guard lets no such call through.
const MethodRule* methodRule(const QString& interface, const QString& member);

// Whether the guard knows `interface` at all (its methods or its properties).
bool knownInterface(const QString& interface);

// Whether `object` has what the bridge reads for `interface` (its text, its value, its table, …):
// the bridge lists an interface by these, but a call is judged by them as well.
bool servedBy(QAccessibleInterface& object, const QString& interface);

// The properties of `interface` a reader may read, in the order GetAll gives them.
QStringList readableProperties(const QString& interface);

// A Set of `property` of `interface` to `value`: passed (with the value clamped into its range)
// or refused; refused for every property but the few that may be set.
Verdict judgeSet(QAccessibleInterface& object, const QString& interface, const QString& property,
                 const QVariant& value);

}  // namespace vellox::companion::atspi
