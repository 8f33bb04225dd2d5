/*
 * Checks two small messages that carry a bundle id: edits to a list of apps and requests from the
 * app picker. Both are compared with bytes written by hand, where the length byte can be made to
 * disagree with the id. Edits are also applied to a list, to show that a change that can't be made
 * gives nothing and that a made one satisfies its own edit.
 */
#include "LinkFraming/AppKeyEdit.h"
#include "LinkFraming/AppPickerRequest.h"
#include "LinkFraming/tests/LinkMessageTestSupport.h"

#include <gtest/gtest.h>

using namespace vellox::framing;
using namespace vellox::framing::test;

namespace {

// An AppKeyEdit message with the given op, index and length bytes around the id.
Bytes edit(int op, int index, int length, const std::string& id) {
    // The length is passed separately from the id so that the two can disagree, which the refusal
    // cases need.
    return bytes({'E', 'X', 'L', 'V', 1, op, index, length}) + id;
}

}  // namespace

TEST(AppKeyEdit, RoundTrips) {
    // 2 + 126 = 128 bytes, the longest valid id. With the 8 bytes in front of it the message is
    // 136 bytes, the maximum checked at the end of this test.
    const std::string longest = "a." + std::string(126, 'b');
    const AppKeyEdit values[] = {
        *AppKeyEdit::add("com.example.App"), *AppKeyEdit::remove("org.kde.krita"),
        *AppKeyEdit::move("com.apple.Notes", 15), *AppKeyEdit::add(longest)};
    for (const auto& value : values) {
        auto encoded = value.encode();
        EXPECT_TRUE(AppKeyEdit::matches(encoded));
        EXPECT_EQ(AppKeyEdit::decode(encoded), value) << value.bundleID();
    }
    // Op 3 is a move, 7 is the target index and 15 is the length of the id in bytes.
    EXPECT_EQ(AppKeyEdit::move("com.apple.Notes", 7)->encode(), edit(3, 7, 15, "com.apple.Notes"));
    EXPECT_EQ(values[3].encode().size(), AppKeyEdit::maxBytes);
}

TEST(AppKeyEdit, RefusesWhatTheInitialiserWouldRefuse) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Only a move uses the index, so for add (1) and remove (2) it must be 0, and for a move it
    // stops at 15. The length must equal the bytes that follow, neither more nor fewer. In the
    // UTF-8 case 0xC3 needs a continuation byte and '(' is not one.
    const Case cases[] = {
        {"remove with index 3", edit(2, 3, 7, "com.a.b")},
        {"add with index 1", edit(1, 1, 7, "com.a.b")},
        {"move to 16", edit(3, 16, 7, "com.a.b")},
        {"op 0", edit(0, 0, 7, "com.a.b")},
        {"op 4", edit(4, 0, 7, "com.a.b")},
        {"length one short", edit(1, 0, 6, "com.a.b")},
        {"length one long", edit(1, 0, 8, "com.a.b")},
        {"empty id", edit(1, 0, 0, "")},
        {"invalid id", edit(1, 0, 5, "comab")},
        {"ill-formed UTF-8", edit(1, 0, 4, "a.\xC3(")},
        {"version 2", bytes({'E', 'X', 'L', 'V', 2, 1, 0, 3}) + "a.b"},
        {"too long", edit(1, 0, 129, "a." + std::string(127, 'b'))},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(AppKeyEdit::decode(c.bytes)) << c.name;
    // The factories hold to the same rules as decoding, so an edit that the receiver would refuse
    // can't be made by the sender.
    EXPECT_FALSE(AppKeyEdit::move("com.a.b", 16));
    EXPECT_FALSE(AppKeyEdit::move("com.a.b", -1));
    EXPECT_FALSE(AppKeyEdit::add("Finder"));
}

TEST(AppKeyEdit, ApplyAndIsSatisfied) {
    using List = std::vector<std::string>;
    const List three{"a.one", "a.two", "a.three"};
    struct Case {
        const char* name;
        AppKeyEdit edit;
        std::size_t limit;
        std::optional<List> result;
    };
    // A move past the end lands in the last place: index 7 in a list of three puts the app at
    // index 2. A move to where the app already stands gives back the same list, while adding a
    // present app or touching an absent one gives nothing.
    const Case cases[] = {
        {"add to a full list", *AppKeyEdit::add("a.four"), 3, std::nullopt},
        {"add a present id", *AppKeyEdit::add("a.two"), 16, std::nullopt},
        {"add", *AppKeyEdit::add("a.four"), 4, List{"a.one", "a.two", "a.three", "a.four"}},
        {"move first to 7", *AppKeyEdit::move("a.one", 7), 16, List{"a.two", "a.three", "a.one"}},
        {"move last to 0", *AppKeyEdit::move("a.three", 0), 16, List{"a.three", "a.one", "a.two"}},
        {"move in place", *AppKeyEdit::move("a.two", 1), 16, three},
        {"move absent", *AppKeyEdit::move("a.four", 0), 16, std::nullopt},
        {"remove absent", *AppKeyEdit::remove("a.four"), 16, std::nullopt},
        {"remove", *AppKeyEdit::remove("a.two"), 16, List{"a.one", "a.three"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = c.edit.apply(three, c.limit);
        EXPECT_EQ(result, c.result);
        if (result) {
            // After a successful change the edit must count as satisfied, so apply and isSatisfied
            // have to treat an index past the end alike.
            EXPECT_TRUE(c.edit.isSatisfied(*result));
        }
    }
    // Index 7 again means the last place, which "a.three" already holds and "a.one" does not.
    EXPECT_TRUE(AppKeyEdit::move("a.three", 7)->isSatisfied(three));
    EXPECT_FALSE(AppKeyEdit::move("a.one", 7)->isSatisfied(three));
    EXPECT_FALSE(AppKeyEdit::move("a.one", 0)->isSatisfied({}));
    // Removing an absent app is already satisfied, although apply gives nothing for it. An absent
    // app can't satisfy a move, even in an empty list.
    EXPECT_TRUE(AppKeyEdit::remove("a.four")->isSatisfied(three));
}

TEST(AppPickerRequest, RoundTripsAndRefusals) {
    // Kind 1 has no id but still carries its length byte, which must be 0. Kind 2 is followed by
    // the length and the id.
    EXPECT_EQ(AppPickerRequest::installedApps().encode(), bytes({'Q', 'X', 'L', 'V', 1, 1, 0}));
    for (const auto& value : {AppPickerRequest::installedApps(), *AppPickerRequest::icon("com.a.b"),
                              *AppPickerRequest::icon("a." + std::string(126, 'b'))}) {
        EXPECT_EQ(AppPickerRequest::decode(value.encode()), value);
    }
    EXPECT_EQ(
        AppPickerRequest::decode(bytes({'Q', 'X', 'L', 'V', 1, 2, 3}) + "a.b")->iconBundleID(),
        "a.b");
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // The length must fit the kind and the bytes that follow, so spare bytes are refused as well
    // as absent ones. The six-byte case ends before the length byte.
    const Case cases[] = {
        {"installed apps with a length", bytes({'Q', 'X', 'L', 'V', 1, 1, 3}) + "a.b"},
        {"icon with length 0", bytes({'Q', 'X', 'L', 'V', 1, 2, 0})},
        {"kind 3", bytes({'Q', 'X', 'L', 'V', 1, 3, 0})},
        {"kind 0", bytes({'Q', 'X', 'L', 'V', 1, 0, 0})},
        {"length past the end", bytes({'Q', 'X', 'L', 'V', 1, 2, 4}) + "a.b"},
        {"trailing byte", bytes({'Q', 'X', 'L', 'V', 1, 1, 0, 0})},
        {"invalid id", bytes({'Q', 'X', 'L', 'V', 1, 2, 3}) + "a_b"},
        {"six bytes", bytes({'Q', 'X', 'L', 'V', 1, 1})},
        {"version 0", bytes({'Q', 'X', 'L', 'V', 0, 1, 0})},
        {"wrong magic", bytes({'E', 'X', 'L', 'V', 1, 1, 0})},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(AppPickerRequest::decode(c.bytes)) << c.name;
    EXPECT_FALSE(AppPickerRequest::icon("app"));
}
