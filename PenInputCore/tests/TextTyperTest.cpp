/*
 * Checks how text is cut into strokes and how TextTyper posts them over time.
 * TypingStroke::strokes does the cutting; enqueue accepts a text under an id or refuses it, and
 * step, called with the current time, posts a limited number of strokes to the sink. A step
 * reports the strokes posted, the ids finished and when the next step is due, or else the stroke
 * that failed and the ids given up. The typer starts no timer in these tests: nothing moves until
 * step is called, so each test sets the pace by the times it passes.
 */
#include "PenInputCore/TextTyper.h"
#include "PenInputCore/RecordingEventSink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vellox::probe;

namespace {

// Nanoseconds in a millisecond, the unit of all times here.
constexpr uint64_t ms = 1'000'000;
constexpr uint64_t T0 = 50'000 * ms;

// Copies UTF-16 code units one by one, so a character beyond the basic plane takes two entries.
TypingStroke text(std::u16string_view units) {
    return TypingStroke::text(std::vector<uint16_t>(units.begin(), units.end()));
}
const TypingStroke ret = TypingStroke::returnKey();
const TypingStroke tab = TypingStroke::tab();

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

std::u16string repeat16(std::u16string_view piece, int times) {
    std::u16string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// std::get throws if the sink recorded anything but a typing stroke, so a stray input fails the
// test.
std::vector<TypingStroke> typedStrokes(const RecordingEventSink& sink) {
    std::vector<TypingStroke> strokes;
    for (const auto& input : sink.postedInputs())
        strokes.push_back(std::get<TypingStroke>(input));
    return strokes;
}

// An empty nextAt means that no further step is due.
TextTyper::Typed typed(int64_t posted, std::vector<uint16_t> finished,
                       std::optional<uint64_t> nextAt) {
    return {posted, std::move(finished), nextAt};
}

}  // namespace

// perStroke counts characters as a reader sees them, while the limit of 20 counts UTF-16 units, so
// either of them can end a stroke. Return and tab are strokes of their own and also end the text
// before them.
TEST(TypingStroke, Splitting) {
    // A mathematical bold A (2 units) carrying ten 2-unit combining marks: one 22-unit character.
    const std::string longCharacter = "\U0001D400" + repeat("\U0001D167", 10);
    // 2 + 10 * 2 = 22 units. A cut at 20 leaves the last mark whole, because it falls between two
    // surrogate pairs.
    const std::u16string longUnits = u"\U0001D400" + repeat16(u"\U0001D167", 10);
    struct Case {
        const char* name;
        std::string text;
        bool pressReturn;
        int64_t perStroke;
        std::vector<TypingStroke> strokes;
    };
    // With 19 letters waiting, an emoji of 2 units would make 21, so it starts a new stroke. A
    // character longer than 20 units is the one kind that gets divided; its remainder goes out
    // alone, and "cd" after it does not join. A perStroke below 1 counts as 1, and a carriage
    // return is part of Return only when a line feed follows.
    const std::vector<Case> cases = {
        {"line feed is Return",
         "Hi\nyo",
         false,
         1,
         {text(u"H"), text(u"i"), ret, text(u"y"), text(u"o")}},
        {"tab with three per stroke", "ab\tc", false, 3, {text(u"ab"), tab, text(u"c")}},
        {"empty text with Return", "", true, 1, {ret}},
        {"empty text", "", false, 1, {}},
        {"Return after the text", "ok", true, 5, {text(u"ok"), ret}},
        {"CRLF is one Return", "a\r\nb", false, 1, {text(u"a"), ret, text(u"b")}},
        {"a lone CR is text", "a\rb", false, 1, {text(u"a"), text(u"\r"), text(u"b")}},
        {"a lone CR joins other text", "a\rb", false, 3, {text(u"a\rb")}},
        {"a flag emoji is one stroke of four units",
         "\U0001F1EB\U0001F1F7",
         false,
         1,
         {text(u"\U0001F1EB\U0001F1F7")}},
        {"combining marks stay with their letter",
         "e\u0301e\u0301",
         false,
         1,
         {text(u"e\u0301"), text(u"e\u0301")}},
        {"two composed characters in one stroke",
         "e\u0301e\u0301",
         false,
         2,
         {text(u"e\u0301e\u0301")}},
        {"a family emoji is one character",
         "\U0001F469\u200D\U0001F469\u200D\U0001F467x",
         false,
         1,
         {text(u"\U0001F469\u200D\U0001F469\u200D\U0001F467"), text(u"x")}},
        {"at most 20 units per stroke",
         repeat("x", 21),
         false,
         100,
         {text(repeat16(u"x", 20)), text(u"x")}},
        {"an emoji that would pass 20 units starts a stroke",
         repeat("x", 19) + "\U0001F600",
         false,
         100,
         {text(repeat16(u"x", 19)), text(u"\U0001F600")}},
        {"a 22-unit character is split between scalars",
         longCharacter,
         false,
         1,
         {text(longUnits.substr(0, 20)), text(longUnits.substr(20))}},
        {"a long character flushes what waits and starts afresh",
         "ab" + longCharacter + "cd",
         false,
         5,
         {text(u"ab"), text(longUnits.substr(0, 20)), text(longUnits.substr(20)), text(u"cd")}},
        {"per stroke 0 behaves as 1", "ab", false, 0, {text(u"a"), text(u"b")}},
        {"negative per stroke behaves as 1", "ab", false, -4, {text(u"a"), text(u"b")}},
        {"ill-formed UTF-8 types a replacement character",
         std::string("a\xFF", 2),
         false,
         1,
         {text(u"a"), text(u"\uFFFD")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto strokes = TypingStroke::strokes(c.text, c.pressReturn, c.perStroke);
        EXPECT_EQ(strokes, c.strokes);
        // Holds for each case whatever its perStroke: no text stroke is empty, and 100 characters
        // per stroke do not lift the unit limit.
        for (const TypingStroke& stroke : strokes) {
            if (const auto* t = std::get_if<TypingStroke::Text>(&stroke.value)) {
                EXPECT_GE(t->units.size(), 1u);
                EXPECT_LE(t->units.size(), TypingStroke::maxUnits);
            }
        }
    }
}

TEST(TextTyper, TypesAtTheFixedPace) {
    TextTyper typer;
    RecordingEventSink sink;
    // No value means accepted; otherwise enqueue returns the reason for refusing.
    ASSERT_EQ(typer.enqueue(1, "abcdefghij", false, T0), std::nullopt);
    EXPECT_TRUE(typer.isBusy());
    EXPECT_EQ(typer.remainingStrokes(), 10);

    // Ten strokes at 4 per step and 16 ms apart go out as 4, 4 and 2.
    EXPECT_EQ(typer.step(T0, sink), TextTyper::Step(typed(4, {}, T0 + 16 * ms)));
    // Too early: nothing typed, and the step stays due at the same time.
    EXPECT_EQ(typer.step(T0 + 10 * ms, sink), TextTyper::Step(typed(0, {}, T0 + 16 * ms)));
    EXPECT_EQ(typer.step(T0 + 16 * ms, sink), TextTyper::Step(typed(4, {}, T0 + 32 * ms)));
    EXPECT_EQ(typer.remainingStrokes(), 2);
    // A late step types no more than its budget and paces from when it ran.
    EXPECT_EQ(typer.step(T0 + 90 * ms, sink), TextTyper::Step(typed(2, {1}, std::nullopt)));
    EXPECT_FALSE(typer.isBusy());
    // Stepping an idle typer is allowed and reports nothing typed, finished or due.
    EXPECT_EQ(typer.step(T0 + 200 * ms, sink), TextTyper::Step(typed(0, {}, std::nullopt)));

    const std::vector<TypingStroke> expected = {text(u"a"), text(u"b"), text(u"c"), text(u"d"),
                                                text(u"e"), text(u"f"), text(u"g"), text(u"h"),
                                                text(u"i"), text(u"j")};
    EXPECT_EQ(typedStrokes(sink), expected);
}

TEST(TextTyper, FinishedTextsAreReportedInQueueOrderWithinOneStep) {
    TextTyper typer;
    RecordingEventSink sink;
    // The texts come 200 ms apart to stay clear of the rate limit; a text only 100 ms after
    // another is refused.
    ASSERT_EQ(typer.enqueue(1, "ab", false, T0), std::nullopt);
    ASSERT_EQ(typer.enqueue(2, "", false, T0 + 200 * ms), std::nullopt);  // no stroke at all
    ASSERT_EQ(typer.enqueue(3, "c", true, T0 + 400 * ms), std::nullopt);
    EXPECT_EQ(typer.queuedIDs(), (std::vector<uint16_t>{1, 2, 3}));
    // The first step may run from the time the first text was queued.
    EXPECT_EQ(typer.nextStepAt(), T0);
    // Two strokes, none, then one and Return make exactly the 4 of one step, and the text without
    // strokes still keeps its place in the order.
    EXPECT_EQ(typer.step(T0 + 400 * ms, sink), TextTyper::Step(typed(4, {1, 2, 3}, std::nullopt)));
    EXPECT_EQ(typedStrokes(sink),
              (std::vector<TypingStroke>{text(u"a"), text(u"b"), text(u"c"), ret}));
}

// While strokes are on their way to the desktop, the next text waits for the next step: a failure
// among them is the ended text's, not the next one's.
TEST(TextTyper, TheNextTextWaitsForTheStepAfterStrokesInFlight) {
    TextTyper typer;
    RecordingEventSink sink;
    sink.setTypingInFlight(true);
    ASSERT_EQ(typer.enqueue(1, "ab", false, T0), std::nullopt);
    ASSERT_EQ(typer.enqueue(2, "c", false, T0 + 200 * ms), std::nullopt);
    // Two of the step's 4 strokes are left unused: text 1 is finished, but "c" is held back until
    // 16 ms later.
    EXPECT_EQ(typer.step(T0 + 200 * ms, sink), TextTyper::Step(typed(2, {1}, T0 + 216 * ms)));
    EXPECT_EQ(typedStrokes(sink), (std::vector<TypingStroke>{text(u"a"), text(u"b")}));
    sink.setTypingInFlight(false);
    EXPECT_EQ(typer.step(T0 + 216 * ms, sink), TextTyper::Step(typed(1, {2}, std::nullopt)));
}

TEST(TextTyper, AnEmptyTextFinishesInTheNextStep) {
    TextTyper typer;
    RecordingEventSink sink;
    ASSERT_EQ(typer.enqueue(9, "", false, T0), std::nullopt);
    EXPECT_EQ(typer.remainingStrokes(), 0);
    // A text without strokes still occupies the queue, so busy cannot be judged from
    // remainingStrokes.
    EXPECT_TRUE(typer.isBusy());
    EXPECT_EQ(typer.step(T0, sink), TextTyper::Step(typed(0, {9}, std::nullopt)));
    EXPECT_EQ(sink.postCount(), 0u);
}

TEST(TextTyper, BusyIsDecidedBeforeTheRateLimit) {
    TextTyper typer;
    // Accepted at 200, 400, 600 and 800 ms after T0, which fills the queue.
    for (uint16_t id = 1; id <= 4; ++id)
        ASSERT_EQ(typer.enqueue(id, "x", false, T0 + id * 200 * ms), std::nullopt);
    // 200 ms after the last accepted text, so the rate limit would let it pass and only the full
    // queue refuses it.
    EXPECT_EQ(typer.enqueue(5, "x", false, T0 + 1000 * ms), TextTyper::Refusal::busy);
    // Cancelling hands back the ids in queue order, so each text can still be answered for.
    EXPECT_EQ(typer.cancelAll(), (std::vector<uint16_t>{1, 2, 3, 4}));
    EXPECT_FALSE(typer.isBusy());
    // The busy refusal charged nothing: 100 ms after it is 300 ms after the last accepted text.
    EXPECT_EQ(typer.enqueue(6, "x", false, T0 + 1100 * ms), std::nullopt);
    // Only 100 ms after text 6 and with room in the queue, so here the rate limit decides.
    EXPECT_EQ(typer.enqueue(7, "x", false, T0 + 1200 * ms), TextTyper::Refusal::rateLimited);
    EXPECT_EQ(typer.queuedIDs(), std::vector<uint16_t>{6});
}

TEST(TextTyper, QueueLimitOfZeroAllowsOneTextAtATime) {
    TextTyper::Limits limits;
    limits.maxQueued = 0;
    // Without this, the later texts, all at T0, would be refused for their rate.
    limits.minIntervalNanos = 0;
    TextTyper typer(limits);
    RecordingEventSink sink;
    EXPECT_EQ(typer.enqueue(1, "x", false, T0), std::nullopt);
    EXPECT_EQ(typer.enqueue(2, "x", false, T0), TextTyper::Refusal::busy);
    // Types the only stroke of text 1, which frees its place.
    typer.step(T0, sink);
    EXPECT_EQ(typer.enqueue(3, "x", false, T0), std::nullopt);
}

TEST(TextTyper, AFailedStrokeAbandonsEveryQueuedText) {
    TextTyper typer;
    RecordingEventSink sink;
    // Index 1 is the second stroke, so "a" is already typed when "b" fails.
    sink.throwAtPost(1);
    ASSERT_EQ(typer.enqueue(1, "ab", false, T0), std::nullopt);
    ASSERT_EQ(typer.enqueue(2, "cd", false, T0 + 200 * ms), std::nullopt);
    // Text 2 is given up as well, although none of its strokes was tried.
    EXPECT_EQ(typer.step(T0 + 200 * ms, sink),
              TextTyper::Step(TextTyper::Failed{text(u"b"), {1, 2}}));
    EXPECT_FALSE(typer.isBusy());
    EXPECT_EQ(typer.remainingStrokes(), 0);
    EXPECT_EQ(typer.step(T0 + 400 * ms, sink), TextTyper::Step(typed(0, {}, std::nullopt)));
}

TEST(TextTyper, SkippedStrokesAreNotCountedAndBudgetIsAtLeastOne) {
    TextTyper::Limits limits;
    // Zero would never type anything; the steps below show that it works as 1.
    limits.strokesPerStep = 0;
    limits.charactersPerStroke = 2;
    TextTyper typer(limits);
    RecordingEventSink sink;
    sink.skipPost(0);
    ASSERT_EQ(typer.enqueue(1, "abcd", false, T0), std::nullopt);
    EXPECT_EQ(typer.remainingStrokes(), 2);
    // The skipped "ab" is not counted, but it uses up the step and is not tried again, so the next
    // step goes on with "cd".
    EXPECT_EQ(typer.step(T0, sink), TextTyper::Step(typed(0, {}, T0 + 16 * ms)));
    EXPECT_EQ(typer.step(T0 + 16 * ms, sink), TextTyper::Step(typed(1, {1}, std::nullopt)));
    EXPECT_EQ(typedStrokes(sink), std::vector<TypingStroke>{text(u"cd")});
}
