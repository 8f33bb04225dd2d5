#include "CompanionUI/CommandText.h"

#include "CompanionUI/MacStyle.h"
#include "VelloxCompanionCore/InputAccessRule.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace vellox::companion {
namespace {

QString text(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The words of `line`, between its spaces.
std::vector<QString> words(const QString& line) {
    std::vector<QString> out;
    for (const QString& word : line.split(u' ', Qt::SkipEmptyParts))
        out.push_back(word);
    return out;
}

// The commands and the rule, at every width from a narrow how-to to a wide one: each line holds
// whole words only ("--sysname-match=uinput" and the rule's path are never split), no line is
// wider than the width, and the lines put together are the text as written.
TEST(CommandText, WrapsOnlyBetweenWords) {
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    const QFontMetrics metrics(mono);
    std::vector<QString> texts = {text(InputAccessRule::rule)};
    for (const std::string& command : InputAccessRule::commands())
        texts.push_back(text(command));
    for (const QString& whole : texts) {
        const auto all = words(whole);
        const std::set<QString> known(all.begin(), all.end());
        int longest = 0;
        for (const QString& word : all)
            longest = std::max(longest, metrics.horizontalAdvance(word));
        for (int width = longest; width <= 900; width += 7) {
            SCOPED_TRACE(testing::Message() << whole.toStdString() << " in " << width);
            const std::vector<QString> lines = CommandText::lines(whole, metrics, width);
            QString joined;
            for (const QString& line : lines) {
                joined += line;
                EXPECT_LE(metrics.horizontalAdvance(line.trimmed()), width);
                for (const QString& word : words(line))
                    EXPECT_TRUE(known.contains(word)) << word.toStdString();
            }
            EXPECT_EQ(joined, whole);
            if (metrics.horizontalAdvance(whole) <= width) EXPECT_EQ(lines.size(), 1u);
        }
    }
    // A word wider than the line is cut where it must be, and nothing is lost.
    const QString path = text(InputAccessRule::localPath);
    const auto cut = CommandText::lines(QStringLiteral("tee ") + path, metrics,
                                        metrics.horizontalAdvance(path) / 2);
    EXPECT_GE(cut.size(), 3u);
    EXPECT_EQ(cut.front(), QStringLiteral("tee "));
}

// Reached by Tab, the command shows itself selected whole with the ring, and Ctrl+C copies it
// as written; a click selects it too, without the ring.
TEST(CommandText, TheFocusedCommandIsSelectedWholeAndCopied) {
    const QString command = text(InputAccessRule::commands()[1]);
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* before = new CommandText(text(InputAccessRule::rule));
    auto* shown = new CommandText(command);
    column->addWidget(before);
    column->addWidget(shown);
    window.resize(300, 200);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    before->setFocus(Qt::TabFocusReason);
    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_TRUE(shown->hasFocus());
    EXPECT_TRUE(focusRingVisible(shown));
    const QImage focused = shown->grab().toImage();
    QApplication::clipboard()->clear();
    QTest::keyClick(shown, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), command);
    QTest::mouseClick(before, Qt::LeftButton);
    EXPECT_TRUE(before->hasFocus());
    EXPECT_FALSE(focusRingVisible(before));
    // Without the focus it is drawn plain: the selection and the ring were its own.
    EXPECT_NE(shown->grab().toImage(), focused);
}

}  // namespace
}  // namespace vellox::companion
