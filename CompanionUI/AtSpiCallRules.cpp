#include "CompanionUI/AtSpiCallRules.h"

#include <QAccessible>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QHash>
#include <QMap>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace vellox::companion::atspi {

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

namespace {

using Attributes = QMap<QString, QString>;  // a{ss}: a run of text attributes, by name

// (iisv): a range of text within a rectangle, with its text and a value of the caller's.
struct TextRange {
    int start = 0;
    int end = 0;
    QString text;
    QDBusVariant value{QVariant(0)};
};

QDBusArgument& operator<<(QDBusArgument& argument, const TextRange& range) {
    argument.beginStructure();
    argument << range.start << range.end << range.text << range.value;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, TextRange& range) {
    argument.beginStructure();
    argument >> range.start >> range.end >> range.text >> range.value;
    argument.endStructure();
    return argument;
}

}  // namespace

void registerAnswerTypes() {
    qDBusRegisterMetaType<ObjectReference>();
    qDBusRegisterMetaType<Attributes>();
    qDBusRegisterMetaType<TextRange>();
    qDBusRegisterMetaType<QList<TextRange>>();
}

Verdict Verdict::pass(QVariantList arguments) {
    return {Kind::pass, std::move(arguments), QDBusError::NoError, {}, false};
}

Verdict Verdict::answer(QVariantList reply) {
    return {Kind::answer, std::move(reply), QDBusError::NoError, {}, false};
}

Verdict Verdict::refuse(QDBusError::ErrorType error, QString why) {
    return {Kind::refuse, {}, error, std::move(why), false};
}

namespace {

const QString nullPath = QStringLiteral("/org/a11y/atspi/null");

// The most a reader may write into a text at once: the program's fields hold names and paths.
constexpr int textLimit = 65536;
// Points are far beyond any screen past this, and adding a window's corner to one cannot
// overflow.
constexpr int pointLimit = 1 << 24;

int intAt(const Call& call, int index) {
    return call.arguments.at(index).toInt();
}

bool within(int value, int end) {
    return value >= 0 && value < end;
}

Verdict nullObject(const Call& call) {
    return Verdict::answer(
        {QVariant::fromValue(ObjectReference{call.service, QDBusObjectPath(nullPath)})});
}

Verdict refused(const QString& why) {
    return Verdict::refuse(QDBusError::InvalidArgs, why);
}

// AT-SPI's coordinate types: the screen, the window, the parent.
bool coordinateType(const Call& call, int index) {
    return call.arguments.at(index).toUInt() <= 2;
}

// AT-SPI's text boundaries: a character, a word's start or end, a sentence's, a line's.
bool boundaryType(const Call& call, int index) {
    return call.arguments.at(index).toUInt() <= 6;
}

int point(const Call& call, int index) {
    return std::clamp(intAt(call, index), -pointLimit, pointLimit);
}

// Every argument as it came: for a method that takes none, or none that names a place.
Verdict asItCame(const Call& call) {
    return Verdict::pass(call.arguments);
}

Verdict answerFalse(const Call&) {
    return Verdict::answer({false});
}

// --- Accessible ---

Verdict childAtIndex(const Call& call) {
    if (!within(intAt(call, 0), call.object.childCount())) return nullObject(call);
    return asItCame(call);
}

// --- Component ---

// A point and its coordinate type: the point within the range of screens.
Verdict atPoint(const Call& call) {
    if (!coordinateType(call, 2)) return refused(QStringLiteral("no such coordinate type"));
    return Verdict::pass({point(call, 0), point(call, 1), call.arguments.at(2)});
}

// A point in the coordinates of the object's window (AT-SPI's coordinate type 1) where the object
// has no window: one of a dialog closed since, or of a window never shown. The bridge measures
// such a point from the window without asking whether there is one; there, nothing is at it.
bool inNoWindow(const Call& call) {
    return call.arguments.at(2).toUInt() == 1 && !call.object.window();
}

Verdict objectAtPoint(const Call& call) {
    if (coordinateType(call, 2) && inNoWindow(call)) return nullObject(call);
    return atPoint(call);
}

Verdict inCoordinates(const Call& call) {
    if (!coordinateType(call, 0)) return refused(QStringLiteral("no such coordinate type"));
    return asItCame(call);
}

// --- Action ---

// The actions the bridge numbers: the object's own, then increase and decrease for a value.
int actionCount(QAccessibleInterface& object) {
    QStringList names;
    if (QAccessibleActionInterface* actions = object.actionInterface())
        names = actions->actionNames();
    if (object.valueInterface()) {
        for (const QString& stepped : {QAccessibleActionInterface::increaseAction(),
                                       QAccessibleActionInterface::decreaseAction()})
            if (!names.contains(stepped)) names.append(stepped);
    }
    return static_cast<int>(names.size());
}

Verdict doAction(const Call& call) {
    if (!within(intAt(call, 0), actionCount(call.object))) return Verdict::answer({false});
    return asItCame(call);
}

Verdict actionText(const Call& call) {
    if (!within(intAt(call, 0), actionCount(call.object))) return Verdict::answer({QString()});
    return asItCame(call);
}

// --- Text ---

int characterCount(const Call& call) {
    QAccessibleTextInterface* text = call.object.textInterface();
    return text ? text->characterCount() : 0;
}

// A range [start, end) of the text, end -1 meaning its end, clamped into the text; an end before
// the start makes it empty.
std::pair<int, int> clampedRange(int start, int end, int length) {
    if (end == -1) end = length;
    start = std::clamp(start, 0, length);
    end = std::clamp(end, start, length);
    return {start, end};
}

bool atOffset(const Call& call, int index) {
    const int offset = intAt(call, index);
    return offset >= 0 && offset <= characterCount(call);
}

Verdict textRange(const Call& call) {
    const auto [start, end] = clampedRange(intAt(call, 0), intAt(call, 1), characterCount(call));
    QVariantList arguments = call.arguments;
    arguments[0] = start;
    arguments[1] = end;
    return Verdict::pass(arguments);
}

Verdict caretOffset(const Call& call) {
    if (!atOffset(call, 0)) return Verdict::answer({false});
    return asItCame(call);
}

Verdict textAround(const Call& call) {
    if (!boundaryType(call, 1)) return refused(QStringLiteral("no such text boundary"));
    if (!atOffset(call, 0)) return Verdict::answer({QString(), 0, 0});
    return asItCame(call);
}

// The word or sentence around an offset, found by Qt's rule (back to where an item starts or
// ends, or to the text's start; on to where one starts or ends, or to the text's end) with its
// loops stopped at the text's ends: Qt's own goes on for ever from the end of a text, and from its
// start when the text starts between words. Characters and lines Qt finds without that loop.
Verdict textAtOffset(const Call& call) {
    if (!boundaryType(call, 1)) return refused(QStringLiteral("no such text boundary"));
    if (!atOffset(call, 0)) return Verdict::answer({QString(), 0, 0});
    const uint boundary = call.arguments.at(1).toUInt();
    if (boundary == 0 || boundary >= 5) return asItCame(call);
    QAccessibleTextInterface* text = call.object.textInterface();
    const int length = text->characterCount();
    const QString all = text->text(0, length);
    if (all.size() != length) return Verdict::answer({QString(), 0, 0});
    QTextBoundaryFinder finder(
        boundary <= 2 ? QTextBoundaryFinder::Word : QTextBoundaryFinder::Sentence, all);
    const auto item = QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem;
    finder.setPosition(intAt(call, 0));
    while (finder.position() > 0 && !(finder.boundaryReasons() & item))
        finder.toPreviousBoundary();
    const int start = std::max(0, static_cast<int>(finder.position()));
    int end = start;
    while (end < length) {
        const qsizetype next = finder.toNextBoundary();
        end = next < 0 ? length : static_cast<int>(next);
        if (finder.boundaryReasons() & item) break;
    }
    return Verdict::answer({all.mid(start, end - start), start, end});
}

Verdict offsetAtPoint(const Call& call) {
    if (coordinateType(call, 2) && inNoWindow(call)) return Verdict::answer({-1});
    return atPoint(call);
}

Verdict characterAt(const Call& call) {
    if (!within(intAt(call, 0), characterCount(call))) return Verdict::answer({0});
    return asItCame(call);
}

Verdict attributeValue(const Call& call) {
    if (!atOffset(call, 0)) return Verdict::answer({QString()});
    return asItCame(call);
}

Verdict attributes(const Call& call) {
    if (!atOffset(call, 0)) return Verdict::answer({QVariant::fromValue(Attributes()), 0, 0});
    return asItCame(call);
}

Verdict characterExtents(const Call& call) {
    if (!coordinateType(call, 1)) return refused(QStringLiteral("no such coordinate type"));
    if (!atOffset(call, 0)) return Verdict::answer({0, 0, 0, 0});
    return asItCame(call);
}

// The bridge's answer cannot be sent (its type is not registered with QtDBus), so the reader
// would wait for one in vain: no range is reported, as the bridge means to answer.
Verdict boundedRanges(const Call&) {
    return Verdict::answer({QVariant::fromValue(QList<TextRange>())});
}

Verdict rangeExtents(const Call& call) {
    if (!coordinateType(call, 2)) return refused(QStringLiteral("no such coordinate type"));
    return textRange(call);
}

int selectionCount(const Call& call) {
    QAccessibleTextInterface* text = call.object.textInterface();
    return text ? text->selectionCount() : 0;
}

Verdict selection(const Call& call) {
    if (!within(intAt(call, 0), selectionCount(call))) return Verdict::answer({0, 0});
    return asItCame(call);
}

Verdict removeSelection(const Call& call) {
    if (!within(intAt(call, 0), selectionCount(call))) return Verdict::answer({false});
    return asItCame(call);
}

Verdict setSelection(const Call& call) {
    if (!within(intAt(call, 0), selectionCount(call))) return Verdict::answer({false});
    const auto [start, end] = clampedRange(intAt(call, 1), intAt(call, 2), characterCount(call));
    return Verdict::pass({call.arguments.at(0), start, end});
}

// --- EditableText ---

Verdict tooLong() {
    return Verdict::refuse(QDBusError::LimitsExceeded,
                           QStringLiteral("more than %1 characters at once").arg(textLimit));
}

Verdict setContents(const Call& call) {
    if (call.arguments.at(0).toString().size() > textLimit) return tooLong();
    return asItCame(call);
}

// The bridge makes the text as long as the length it is given before inserting it: the length
// is that of the text given, whatever the call says.
Verdict insertText(const Call& call) {
    if (!atOffset(call, 0)) return Verdict::answer({false});
    const QString text = call.arguments.at(1).toString();
    if (text.size() > textLimit) return tooLong();
    const int length = intAt(call, 2);
    const int given = static_cast<int>(text.size());
    return Verdict::pass(
        {call.arguments.at(0), text, length >= 0 && length < given ? length : given});
}

Verdict pasteText(const Call& call) {
    if (!atOffset(call, 0)) return Verdict::answer({false});
    return asItCame(call);
}

// --- Value ---

// A value the object may take: a finite number, clamped to its range where it has one.
std::optional<double> valueFor(QAccessibleInterface& object, const QVariant& asked) {
    bool number = false;
    double value = asked.toDouble(&number);
    if (!number || !std::isfinite(value)) return std::nullopt;
    QAccessibleValueInterface* range = object.valueInterface();
    if (!range) return std::nullopt;
    bool hasLow = false, hasHigh = false;
    const double low = range->minimumValue().toDouble(&hasLow);
    const double high = range->maximumValue().toDouble(&hasHigh);
    if (hasLow && hasHigh && low <= high) value = std::clamp(value, low, high);
    return value;
}

// The bridge answers SetCurrentValue with its handler of Properties.Set, which reads a third
// argument the method does not have: the guard sets the value itself, as that property.
Verdict setCurrentValue(const Call& call) {
    const std::optional<double> value = valueFor(call.object, call.arguments.at(0));
    if (!value) return refused(QStringLiteral("not a value this object takes"));
    call.object.valueInterface()->setCurrentValue(*value);
    return Verdict::answer({});
}

// --- Table ---

struct TableSize {
    int rows = 0;
    int columns = 0;
};

TableSize tableSize(const Call& call) {
    QAccessibleTableInterface* table = call.object.tableInterface();
    return table ? TableSize{table->rowCount(), table->columnCount()} : TableSize{};
}

// The cell at (row, column) with its table-cell interface, when both are there.
QAccessibleTableCellInterface* cellAt(const Call& call, int row, int column) {
    const TableSize size = tableSize(call);
    if (!within(row, size.rows) || !within(column, size.columns)) return nullptr;
    QAccessibleInterface* cell = call.object.tableInterface()->cellAt(row, column);
    return cell && cell->isValid() ? cell->tableCellInterface() : nullptr;
}

bool cellThere(const Call& call) {
    return cellAt(call, intAt(call, 0), intAt(call, 1)) != nullptr;
}

Verdict accessibleAt(const Call& call) {
    if (!cellThere(call)) return nullObject(call);
    return asItCame(call);
}

Verdict indexAt(const Call& call) {
    if (!cellThere(call)) return Verdict::answer({-1});
    return asItCame(call);
}

// A child's row or column: the bridge divides by the column count for a row header.
Verdict placeOfChild(const Call& call) {
    if (!within(intAt(call, 0), call.object.childCount()) || tableSize(call).columns <= 0)
        return Verdict::answer({-1});
    return asItCame(call);
}

Verdict rowDescription(const Call& call) {
    if (!within(intAt(call, 0), tableSize(call).rows)) return Verdict::answer({QString()});
    return asItCame(call);
}

Verdict columnDescription(const Call& call) {
    if (!within(intAt(call, 0), tableSize(call).columns)) return Verdict::answer({QString()});
    return asItCame(call);
}

// The bridge reads the cell's extent without asking whether there is a cell.
Verdict extentAt(const Call& call) {
    if (!cellThere(call)) return Verdict::answer({0});
    return asItCame(call);
}

Verdict rowHeader(const Call& call) {
    if (!cellAt(call, intAt(call, 0), 0)) return nullObject(call);
    return asItCame(call);
}

Verdict columnHeader(const Call& call) {
    if (!cellAt(call, 0, intAt(call, 0))) return nullObject(call);
    return asItCame(call);
}

Verdict rowSelected(const Call& call) {
    if (!within(intAt(call, 0), tableSize(call).rows)) return Verdict::answer({false});
    return asItCame(call);
}

Verdict columnSelected(const Call& call) {
    if (!within(intAt(call, 0), tableSize(call).columns)) return Verdict::answer({false});
    return asItCame(call);
}

Verdict cellSelected(const Call& call) {
    if (!cellThere(call)) return Verdict::answer({false});
    return asItCame(call);
}

// A cell by its index among rows × columns, as the bridge numbers them.
Verdict extentsAtIndex(const Call& call) {
    const TableSize size = tableSize(call);
    const int index = intAt(call, 0);
    if (size.columns <= 0 || index < 0 ||
        int64_t{index} >= int64_t{size.rows} * int64_t{size.columns} ||
        !cellAt(call, index / size.columns, index % size.columns))
        return Verdict::answer({false, -1, -1, -1, -1, false});
    return asItCame(call);
}

const QString accessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString application = QStringLiteral("org.a11y.atspi.Application");
const QString component = QStringLiteral("org.a11y.atspi.Component");
const QString action = QStringLiteral("org.a11y.atspi.Action");
const QString text = QStringLiteral("org.a11y.atspi.Text");
const QString editableText = QStringLiteral("org.a11y.atspi.EditableText");
const QString value = QStringLiteral("org.a11y.atspi.Value");
const QString table = QStringLiteral("org.a11y.atspi.Table");
const QString tableCell = QStringLiteral("org.a11y.atspi.TableCell");

using Rules = QHash<QString, QHash<QString, MethodRule>>;

// A method that changes the object (presses it, edits its text, moves its caret, selection or
// value), as the pointer and the keyboard do.
constexpr bool changes = true;

// Every method that passes, by interface. Each line says what the bridge reads and why that is
// safe once the judge has looked.
const Rules& rules() {
    static const Rules all = {
        {accessible,
         {
             // Answered from the object alone.
             {QStringLiteral("GetChildren"), {QString(), asItCame}},
             {QStringLiteral("GetIndexInParent"), {QString(), asItCame}},
             {QStringLiteral("GetRelationSet"), {QString(), asItCame}},
             {QStringLiteral("GetRole"), {QString(), asItCame}},
             {QStringLiteral("GetRoleName"), {QString(), asItCame}},
             {QStringLiteral("GetLocalizedRoleName"), {QString(), asItCame}},
             {QStringLiteral("GetState"), {QString(), asItCame}},
             {QStringLiteral("GetAttributes"), {QString(), asItCame}},
             {QStringLiteral("GetApplication"), {QString(), asItCame}},
             {QStringLiteral("GetInterfaces"), {QString(), asItCame}},
             // A child below the count.
             {QStringLiteral("GetChildAtIndex"), {QStringLiteral("i"), childAtIndex}},
         }},
        {application,
         {
             // The locale's kind is not read.
             {QStringLiteral("GetLocale"), {QStringLiteral("u"), asItCame}},
         }},
        {component,
         {
             // Points within the range of screens; in a window only where the object has one.
             {QStringLiteral("Contains"), {QStringLiteral("iiu"), atPoint}},
             {QStringLiteral("GetAccessibleAtPoint"), {QStringLiteral("iiu"), objectAtPoint}},
             {QStringLiteral("GetExtents"), {QStringLiteral("u"), inCoordinates}},
             {QStringLiteral("GetPosition"), {QStringLiteral("u"), inCoordinates}},
             {QStringLiteral("GetSize"), {QString(), asItCame}},
             {QStringLiteral("GetLayer"), {QString(), asItCame}},
             {QStringLiteral("GetMDIZOrder"), {QString(), asItCame}},
             {QStringLiteral("GrabFocus"), {QString(), asItCame, changes}},
             {QStringLiteral("GetAlpha"), {QString(), asItCame}},
             // The program places and sizes its own windows.
             {QStringLiteral("SetExtents"), {QStringLiteral("iiiiu"), answerFalse}},
             {QStringLiteral("SetPosition"), {QStringLiteral("iiu"), answerFalse}},
             {QStringLiteral("SetSize"), {QStringLiteral("ii"), answerFalse}},
         }},
        {action,
         {
             {QStringLiteral("GetActions"), {QString(), asItCame}},
             // An action below the count.
             {QStringLiteral("DoAction"), {QStringLiteral("i"), doAction, changes}},
             {QStringLiteral("GetName"), {QStringLiteral("i"), actionText}},
             {QStringLiteral("GetDescription"), {QStringLiteral("i"), actionText}},
             {QStringLiteral("GetKeyBinding"), {QStringLiteral("i"), actionText}},
         }},
        {text,
         {
             // Ranges clamped into the text; offsets within it (its end included); selections
             // below their count; coordinate types and boundaries AT-SPI has; a point in a window
             // only where the text has one.
             {QStringLiteral("GetText"), {QStringLiteral("ii"), textRange}},
             {QStringLiteral("SetCaretOffset"), {QStringLiteral("i"), caretOffset, changes}},
             {QStringLiteral("GetTextBeforeOffset"), {QStringLiteral("iu"), textAround}},
             // Words and sentences answered here: Qt's loop does not stop at the text's ends.
             {QStringLiteral("GetTextAtOffset"), {QStringLiteral("iu"), textAtOffset}},
             {QStringLiteral("GetTextAfterOffset"), {QStringLiteral("iu"), textAround}},
             {QStringLiteral("GetCharacterAtOffset"), {QStringLiteral("i"), characterAt}},
             {QStringLiteral("GetAttributeValue"), {QStringLiteral("is"), attributeValue}},
             {QStringLiteral("GetAttributes"), {QStringLiteral("i"), attributes}},
             {QStringLiteral("GetAttributeRun"), {QStringLiteral("ib"), attributes}},
             {QStringLiteral("GetDefaultAttributes"), {QString(), asItCame}},
             {QStringLiteral("GetDefaultAttributeSet"), {QString(), asItCame}},
             {QStringLiteral("GetCharacterExtents"), {QStringLiteral("iu"), characterExtents}},
             {QStringLiteral("GetOffsetAtPoint"), {QStringLiteral("iiu"), offsetAtPoint}},
             {QStringLiteral("GetNSelections"), {QString(), asItCame}},
             {QStringLiteral("GetSelection"), {QStringLiteral("i"), selection}},
             {QStringLiteral("AddSelection"), {QStringLiteral("ii"), textRange, changes}},
             {QStringLiteral("RemoveSelection"), {QStringLiteral("i"), removeSelection, changes}},
             {QStringLiteral("SetSelection"), {QStringLiteral("iii"), setSelection, changes}},
             // The bridge unites the rectangle of every offset of the range, one by one.
             {QStringLiteral("GetRangeExtents"), {QStringLiteral("iiu"), rangeExtents}},
             // Answered here: the bridge's answer never leaves the program.
             {QStringLiteral("GetBoundedRanges"), {QStringLiteral("iiiiuuu"), boundedRanges}},
         }},
        {editableText,
         {
             {QStringLiteral("SetTextContents"), {QStringLiteral("s"), setContents, changes}},
             {QStringLiteral("InsertText"), {QStringLiteral("isi"), insertText, changes}},
             {QStringLiteral("CopyText"), {QStringLiteral("ii"), textRange}},
             {QStringLiteral("CutText"), {QStringLiteral("ii"), textRange, changes}},
             {QStringLiteral("DeleteText"), {QStringLiteral("ii"), textRange, changes}},
             {QStringLiteral("PasteText"), {QStringLiteral("i"), pasteText, changes}},
         }},
        {value,
         {
             {QStringLiteral("SetCurrentValue"), {QStringLiteral("d"), setCurrentValue, changes}},
         }},
        {table,
         {
             {QStringLiteral("GetSelectedRows"), {QString(), asItCame}},
             {QStringLiteral("GetSelectedColumns"), {QString(), asItCame}},
             // Rows and columns below their counts, and a cell only where the table has one.
             {QStringLiteral("GetAccessibleAt"), {QStringLiteral("ii"), accessibleAt}},
             {QStringLiteral("GetIndexAt"), {QStringLiteral("ii"), indexAt}},
             {QStringLiteral("GetRowAtIndex"), {QStringLiteral("i"), placeOfChild}},
             {QStringLiteral("GetColumnAtIndex"), {QStringLiteral("i"), placeOfChild}},
             {QStringLiteral("GetRowDescription"), {QStringLiteral("i"), rowDescription}},
             {QStringLiteral("GetColumnDescription"), {QStringLiteral("i"), columnDescription}},
             {QStringLiteral("GetRowExtentAt"), {QStringLiteral("ii"), extentAt}},
             {QStringLiteral("GetColumnExtentAt"), {QStringLiteral("ii"), extentAt}},
             {QStringLiteral("GetRowHeader"), {QStringLiteral("i"), rowHeader}},
             {QStringLiteral("GetColumnHeader"), {QStringLiteral("i"), columnHeader}},
             {QStringLiteral("IsRowSelected"), {QStringLiteral("i"), rowSelected}},
             {QStringLiteral("IsColumnSelected"), {QStringLiteral("i"), columnSelected}},
             {QStringLiteral("IsSelected"), {QStringLiteral("ii"), cellSelected}},
             {QStringLiteral("AddRowSelection"), {QStringLiteral("i"), rowSelected, changes}},
             {QStringLiteral("AddColumnSelection"), {QStringLiteral("i"), columnSelected, changes}},
             {QStringLiteral("RemoveRowSelection"), {QStringLiteral("i"), rowSelected, changes}},
             {QStringLiteral("RemoveColumnSelection"),
              {QStringLiteral("i"), columnSelected, changes}},
             {QStringLiteral("GetRowColumnExtentsAtIndex"), {QStringLiteral("i"), extentsAtIndex}},
         }},
        {tableCell,
         {
             // The cell's own place and span.
             {QStringLiteral("GetRowColumnSpan"), {QString(), asItCame}},
         }},
    };
    return all;
}

// The properties a reader may read, by interface: each the bridge answers from the object alone.
const QHash<QString, QStringList>& properties() {
    static const QHash<QString, QStringList> all = {
        {accessible,
         {QStringLiteral("Name"), QStringLiteral("Description"), QStringLiteral("Parent"),
          QStringLiteral("ChildCount")}},
        {application,
         {QStringLiteral("ToolkitName"), QStringLiteral("Version"), QStringLiteral("Id")}},
        {action, {QStringLiteral("NActions")}},
        {text, {QStringLiteral("CharacterCount"), QStringLiteral("CaretOffset")}},
        {value,
         {QStringLiteral("MinimumValue"), QStringLiteral("MaximumValue"),
          QStringLiteral("MinimumIncrement"), QStringLiteral("CurrentValue")}},
        {table,
         {QStringLiteral("NRows"), QStringLiteral("NColumns"), QStringLiteral("Caption"),
          QStringLiteral("Summary"), QStringLiteral("NSelectedRows"),
          QStringLiteral("NSelectedColumns")}},
        {tableCell,
         {QStringLiteral("ColumnSpan"), QStringLiteral("Position"), QStringLiteral("RowSpan"),
          QStringLiteral("Table")}},
    };
    return all;
}

}  // namespace

const MethodRule* methodRule(const QString& interface, const QString& member) {
    const auto methods = rules().constFind(interface);
    if (methods == rules().constEnd()) return nullptr;
    const auto rule = methods->constFind(member);
    return rule == methods->constEnd() ? nullptr : &*rule;
}

bool knownInterface(const QString& interface) {
    return rules().contains(interface) || properties().contains(interface);
}

bool servedBy(QAccessibleInterface& object, const QString& interface) {
    if (interface == text) return object.textInterface();
    if (interface == editableText) return object.editableTextInterface() && object.textInterface();
    if (interface == value) return object.valueInterface();
    if (interface == table) return object.tableInterface();
    if (interface == tableCell) return object.tableCellInterface();
    return true;
}

QStringList readableProperties(const QString& interface) {
    return properties().value(interface);
}

Verdict judgeSet(QAccessibleInterface& object, const QString& interface, const QString& property,
                 const QVariant& asked) {
    // The application's id, which the registry gives it: a number. The bridge keeps it without
    // answering, and the caller would wait for an answer in vain.
    if (interface == application && property == QLatin1String("Id")) {
        if (asked.metaType() != QMetaType::fromType<int>())
            return refused(QStringLiteral("an id is a number"));
        Verdict kept =
            Verdict::pass({interface, property, QVariant::fromValue(QDBusVariant(asked))});
        kept.answerAfter = true;
        return kept;
    }
    // A value within the object's range.
    if (interface == value && property == QLatin1String("CurrentValue")) {
        const std::optional<double> clamped = valueFor(object, asked);
        if (!clamped) return refused(QStringLiteral("not a value this object takes"));
        return Verdict::pass({interface, property, QVariant::fromValue(QDBusVariant(*clamped))});
    }
    return Verdict::refuse(QDBusError::PropertyReadOnly,
                           QStringLiteral("%1.%2 cannot be set").arg(interface, property));
}

}  // namespace vellox::companion::atspi
