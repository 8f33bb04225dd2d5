#pragma once

#include <QtGlobal>

#include <functional>
#include <string>

class QMessageLogContext;
class QString;

namespace vellox::app {

// Qt's own messages (a broken X connection, a plugin that does not load, …) as lines of the
// program's log on standard error: "vellox[qt] warning: text", each line of a message in that
// shape. The text is Qt's, formatted as Qt would (its category first; QT_MESSAGE_PATTERN holds).
std::string qtLogLines(QtMsgType type, const QMessageLogContext& context, const QString& message);

// From now on Qt's messages go to standard error as qtLogLines; before the application is made,
// so that what Qt says while it starts comes in that shape too.
void installQtMessageLog();

// Watches Qt while it makes the program's application. Qt ends a start whose platform could not
// be made (its X server gone since the program looked, a plugin that does not load) with a fatal
// message and abort, and the X library under it ends one whose server goes while Qt talks to it
// with exit, after its own lines on standard error: a crash, or words of a library's, with nothing
// let go in order and a remedy that is seldom the right one. While the watch is armed, standard
// error is held back: Qt's words, and what the X libraries write there themselves, in the order
// they came. A fatal message of Qt's hands all of it, that message last, to `failed`, which ends
// the program itself (should it return, Qt's abort follows, after what was held is written). Once
// the watch is gone, what it held is written to standard error. One at a time, made and destroyed
// on the main thread, after installQtMessageLog; what other threads write to standard error
// meanwhile is held with the rest.
class QtStartWatch {
public:
    using Failed = std::function<void(const std::string& held)>;
    explicit QtStartWatch(Failed failed);
    ~QtStartWatch();
    QtStartWatch(const QtStartWatch&) = delete;
    // Ends the hold: standard error is the program's own again, and what was held is returned
    // rather than written. For an end that says in its own words why the start ended.
    std::string takeHeld();
    QtStartWatch& operator=(const QtStartWatch&) = delete;

private:
    friend struct QtStartWatchAccess;
    // Puts standard error back and returns what was held; nothing once done.
    std::string release();

    Failed failed_;
    // The file standard error goes to while held, and standard error as it was.
    int holding_ = -1;
    int standardError_ = -1;
};

}  // namespace vellox::app
