/*
 * Turns small hand-built plist payloads into replies or errors and compares them with what each
 * table row expects. The string builders nest into a dictionary body, one helper wraps that body
 * into document bytes, and another folds the returned reply and the thrown error into a single
 * variant, so success and refusal rows share one comparison. The remaining tests check the names
 * given to result codes, a binary payload written by libplist, and the texts of replies. No state
 * passes from one test to another.
 */
#include "VelloxUSB/UsbmuxReply.h"

#include <gtest/gtest.h>

#include <plist/plist.h>

#include <string>
#include <variant>
#include <vector>

using namespace vellox::usb;

namespace {

// The body goes in as it stands, with nothing escaped or checked, so a row can hold wrong types or
// leave keys out. The bytes carry no terminating zero, since they are copied by iterator.
std::vector<uint8_t> xml(const std::string& dictBody) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + dictBody +
        "</dict>\n</plist>\n";
    return {text.begin(), text.end()};
}

std::string key(const std::string& k) {
    return "<key>" + k + "</key>";
}
std::string str(const std::string& s) {
    return "<string>" + s + "</string>";
}
std::string integer(long long n) {
    return "<integer>" + std::to_string(n) + "</integer>";
}
std::string type(const std::string& t) {
    return key("MessageType") + str(t);
}
// An empty body still writes the Properties key with an empty dictionary, which is a different
// case from leaving the key out.
std::string props(const std::string& body) {
    return key("Properties") + "<dict>" + body + "</dict>";
}

// Only UsbmuxError becomes a value here. An exception of another type passes through and fails the
// calling test, leaving its later rows unrun.
std::variant<UsbmuxReply, UsbmuxError> decode(const std::vector<uint8_t>& bytes) {
    try {
        return UsbmuxReply::decode(bytes);
    } catch (const UsbmuxError& error) {
        return error;
    }
}

UsbmuxReply attached(UsbDevice device) {
    return {UsbmuxReply::Attached{std::move(device)}};
}
UsbmuxReply result(int64_t code) {
    return {UsbmuxReply::Result{UsbmuxResult(code)}};
}

}  // namespace

// Codes without a name fall to other, and the text keeps their number so that 4, 5 and -1 stay
// distinct. The named codes are not one unbroken range: 6 is badVersion although 4 and 5 have no
// name.
TEST(UsbmuxResult, MapsCodesAndWritesCaseForms) {
    struct Case {
        int64_t code;
        UsbmuxResult::Code expected;
        std::string text;
    };
    for (const auto& c : std::vector<Case>{
             {0, UsbmuxResult::Code::ok, "ok"},
             {1, UsbmuxResult::Code::badCommand, "badCommand"},
             {2, UsbmuxResult::Code::badDevice, "badDevice"},
             {3, UsbmuxResult::Code::connectionRefused, "connectionRefused"},
             {4, UsbmuxResult::Code::other, "other(4)"},
             {5, UsbmuxResult::Code::other, "other(5)"},
             {6, UsbmuxResult::Code::badVersion, "badVersion"},
             {-1, UsbmuxResult::Code::other, "other(-1)"},
         }) {
        UsbmuxResult r(c.code);
        // The left side is the mapped enum value; the streamed one is the raw number, which tells
        // the failing row.
        EXPECT_EQ(r.code, c.expected) << c.code;
        EXPECT_EQ(r.text(), c.text);
    }
}

// A wrong type is not reported the same way everywhere: Number and DeviceID give badValue, while
// MessageType and Properties count as missing. The optional device fields give no error at all and
// are left empty, so a ProductID sent as the string 4779 is dropped.
TEST(UsbmuxReply, DecodesRepliesAndRefusesInOrder) {
    const UsbDevice full{4, "USB", 4779, "00008101-000A"};
    struct Case {
        std::string name;
        std::vector<uint8_t> payload;
        std::variant<UsbmuxReply, UsbmuxError> expected;
    };
    // Device ids run from 1 to 2147483647, so 0, -7 and 2147483648 are refused. The id inside
    // Properties may be absent, but when present it must be numeric and equal the outer one: 4
    // outside and 5 inside fails under the dotted name. Reals pass for ProductID and the inner id,
    // yet not for Number.
    const std::vector<Case> cases = {
        {"ok", xml(type("Result") + key("Number") + integer(0)), result(0)},
        {"bad version", xml(type("Result") + key("Number") + integer(6)), result(6)},
        {"other code", xml(type("Result") + key("Number") + integer(4)), result(4)},
        {"negative code", xml(type("Result") + key("Number") + integer(-3)), result(-3)},
        {"number as string", xml(type("Result") + key("Number") + str("0")),
         UsbmuxError::badValue("Number")},
        {"number as boolean", xml(type("Result") + key("Number") + "<true/>"),
         UsbmuxError::badValue("Number")},
        {"number as real", xml(type("Result") + key("Number") + "<real>0</real>"),
         UsbmuxError::badValue("Number")},
        {"no number", xml(type("Result")), UsbmuxError::missingKey("Number")},
        {"no type", xml(key("Number") + integer(0)), UsbmuxError::missingKey("MessageType")},
        {"type not a string", xml(key("MessageType") + integer(1)),
         UsbmuxError::missingKey("MessageType")},
        {"attached",
         xml(type("Attached") + key("DeviceID") + integer(4) +
             props(key("ConnectionType") + str("USB") + key("DeviceID") + integer(4) +
                   key("ProductID") + integer(4779) + key("SerialNumber") + str("00008101-000A"))),
         attached(full)},
        {"attached, inner id absent, wrong types ignored",
         xml(type("Attached") + key("DeviceID") + integer(9) +
             props(key("ConnectionType") + integer(1) + key("ProductID") + str("4779") +
                   key("SerialNumber") + "<true/>" + key("Extra") + "<array/>")),
         attached(UsbDevice{9, std::nullopt, std::nullopt, std::nullopt})},
        {"attached, product id as real",
         xml(type("Attached") + key("DeviceID") + integer(9) +
             props(key("ProductID") + "<real>4779.0</real>" + key("DeviceID") + "<real>9</real>")),
         attached(UsbDevice{9, std::nullopt, 4779, std::nullopt})},
        {"attached id 0", xml(type("Attached") + key("DeviceID") + integer(0) + props("")),
         UsbmuxError::badValue("DeviceID")},
        {"attached id too large",
         xml(type("Attached") + key("DeviceID") + integer(2'147'483'648LL) + props("")),
         UsbmuxError::badValue("DeviceID")},
        {"attached largest id",
         xml(type("Attached") + key("DeviceID") + integer(2'147'483'647LL) + props("")),
         attached(UsbDevice{2'147'483'647LL, std::nullopt, std::nullopt, std::nullopt})},
        {"attached without id", xml(type("Attached") + props("")),
         UsbmuxError::missingKey("DeviceID")},
        {"attached without properties", xml(type("Attached") + key("DeviceID") + integer(4)),
         UsbmuxError::missingKey("Properties")},
        {"properties not a dict",
         xml(type("Attached") + key("DeviceID") + integer(4) + key("Properties") + str("x")),
         UsbmuxError::missingKey("Properties")},
        {"inner id disagrees",
         xml(type("Attached") + key("DeviceID") + integer(4) + props(key("DeviceID") + integer(5))),
         UsbmuxError::badValue("Properties.DeviceID")},
        {"inner id not a number",
         xml(type("Attached") + key("DeviceID") + integer(4) + props(key("DeviceID") + str("4"))),
         UsbmuxError::badValue("Properties.DeviceID")},
        {"detached", xml(type("Detached") + key("DeviceID") + integer(7)),
         UsbmuxReply{UsbmuxReply::Detached{7}}},
        {"detached id negative", xml(type("Detached") + key("DeviceID") + integer(-7)),
         UsbmuxError::badValue("DeviceID")},
        {"other type, other keys unread", xml(type("Paired") + key("DeviceID") + str("x")),
         UsbmuxReply{UsbmuxReply::Other{"Paired"}}},
        {"types compare exactly", xml(type("result") + key("Number") + integer(0)),
         UsbmuxReply{UsbmuxReply::Other{"result"}}},
        {"empty", {}, UsbmuxError::notAPlist()},
        {"garbage", {'h', 'e', 'l', 'l', 'o'}, UsbmuxError::notAPlist()},
        {"top-level array",
         [] {
             // Written by hand because the xml helper can only make a dictionary at the top. This
             // plist is well formed, so it is the array at its root that gets it refused.
             std::string t = "<plist version=\"1.0\"><array><string>a</string></array></plist>";
             return std::vector<uint8_t>(t.begin(), t.end());
         }(),
         UsbmuxError::notAPlist()},
        {"over 64 KiB", std::vector<uint8_t>(65'537, ' '), UsbmuxError::notAPlist()},
    };
    for (const auto& c : cases) {
        // The variants are equal only if both hold the same alternative with equal contents, so an
        // error never matches a reply. A mismatch is reported with the row's name and the loop
        // goes on.
        EXPECT_EQ(decode(c.payload), c.expected) << c.name;
    }
}

TEST(UsbmuxReply, ReadsTheBinaryFormToo) {
    plist_t dict = plist_new_dict();
    // The dictionary takes ownership of each node set into it, so the single plist_free below
    // releases the values too.
    plist_dict_set_item(dict, "MessageType", plist_new_string("Detached"));
    plist_dict_set_item(dict, "DeviceID", plist_new_uint(12));
    char* data = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &data, &length);
    // Copied before the libplist buffer is freed on the next line; the vector must not refer to
    // that memory.
    std::vector<uint8_t> bytes(data, data + length);
    plist_to_bin_free(data);
    plist_free(dict);
    EXPECT_EQ(UsbmuxReply::decode(bytes), (UsbmuxReply{UsbmuxReply::Detached{12}}));
}

// Strings appear in quotes, numbers bare, and an absent optional field as nil. A result shows the
// name of its code, so 3 reads connectionRefused.
TEST(UsbmuxReply, CaseFormTexts) {
    EXPECT_EQ(result(3).text(), "result(connectionRefused)");
    EXPECT_EQ((UsbmuxReply{UsbmuxReply::Detached{4}}).text(), "detached(deviceID: 4)");
    EXPECT_EQ((UsbmuxReply{UsbmuxReply::Other{"Paired"}}).text(), "other(\"Paired\")");
    EXPECT_EQ(attached(UsbDevice{4, "USB", 4779, std::nullopt}).text(),
              "attached(UsbDevice(deviceID: 4, connectionType: \"USB\", productID: 4779, "
              "serialNumber: nil))");
}
