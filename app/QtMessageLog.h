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
// message and abort: a crash, with nothing let go in order and a remedy that is seldom the right
// one. While the watch is armed, what Qt says is held back; a fatal message hands everything Qt
// said, that message last, to `failed`, which ends the program itself (should it return, Qt's
// abort follows, after what was held is written). Once the watch is gone, what it held is written
// as installQtMessageLog writes it. One at a time, made and destroyed on the main thread, after
// installQtMessageLog.
class QtStartWatch {
public:
    using Failed = std::function<void(const std::string& qtSaid)>;
    explicit QtStartWatch(Failed failed);
    ~QtStartWatch();
    QtStartWatch(const QtStartWatch&) = delete;
    QtStartWatch& operator=(const QtStartWatch&) = delete;

    // What Qt said so far, held back; taken, so that it is not written again. From any thread.
    std::string takeHeld();

private:
    friend struct QtStartWatchAccess;
    Failed failed_;
    std::string held_;
};

}  // namespace vellox::app
