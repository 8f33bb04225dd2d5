#pragma once

#include <QtGlobal>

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

}  // namespace vellox::app
