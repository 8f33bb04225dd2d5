/*
 * Decodes one usbmuxd plist payload into a typed reply, and gives replies, devices and result
 * codes a text form for messages. decode parses the payload into a tree, chooses the alternative
 * by MessageType and reads its fields through the helpers. The required helpers throw UsbmuxError
 * on a missing or wrong value, while stringValue and numberValue return nothing, which leaves an
 * optional property unset. An unknown message type is no error and becomes Other.
 */
#include "VelloxUSB/UsbmuxReply.h"

#include <plist/plist.h>

#include <cmath>
#include <memory>

namespace vellox::usb {

namespace {

// The largest signed 32-bit integer, 2^31 - 1.
constexpr int64_t maxDeviceID = 2'147'483'647;

// Freeing the root frees the whole tree. Nodes from plist_dict_get_item are borrowed from it: they
// must not be freed on their own or used after the root is gone.
struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// A key that is absent gives a null node, which reads as PLIST_NONE, so callers check presence and
// type in one comparison.
plist_type typeOf(plist_t node) {
    return node ? plist_get_node_type(node) : PLIST_NONE;
}

std::optional<std::string> stringValue(plist_t node) {
    if (typeOf(node) != PLIST_STRING) return std::nullopt;
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    if (!text) return std::string();
    // Copied because the text belongs to the node; the explicit length keeps any zero bytes inside
    // it.
    return std::string(text, static_cast<std::size_t>(length));
}

// libplist keeps integers as 64 bits without a sign; usbmuxd's are signed, so read them back as
// two's complement.
int64_t integerValue(plist_t node) {
    uint64_t value = 0;
    plist_get_uint_val(node, &value);
    // For example, 18446744073709551615 comes back as -1.
    return static_cast<int64_t>(value);
}

// The integer value of a number: an integer as it is, a real cut toward zero; nothing for other
// types or a real out of range.
std::optional<int64_t> numberValue(plist_t node) {
    switch (typeOf(node)) {
    case PLIST_UINT: return integerValue(node);
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        // Casting a double outside the int64_t range is undefined, so the bounds stay just inside
        // 2^63, about 9.22e18. NaN and the infinities are refused as well; 12.9 becomes 12.
        if (!std::isfinite(value) || value <= -9.2e18 || value >= 9.2e18) return std::nullopt;
        return static_cast<int64_t>(value);
    }
    default: return std::nullopt;
    }
}

int64_t requiredInteger(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    if (!node) throw UsbmuxError::missingKey(key);
    // Stricter than numberValue: a real is refused even when it is whole, so 3.0 throws badValue.
    if (typeOf(node) != PLIST_UINT) throw UsbmuxError::badValue(key);
    return integerValue(node);
}

int64_t requiredDeviceID(plist_t dict) {
    int64_t id = requiredInteger(dict, "DeviceID");
    if (id < 1 || id > maxDeviceID) throw UsbmuxError::badValue("DeviceID");
    return id;
}

// An absent string prints as nil without quotes, which tells it apart from the text "nil".
std::string quoted(const std::optional<std::string>& text) {
    return text ? "\"" + *text + "\"" : "nil";
}

}  // namespace

std::string UsbDevice::text() const {
    return "UsbDevice(deviceID: " + std::to_string(deviceID) +
           ", connectionType: " + quoted(connectionType) +
           ", productID: " + (productID ? std::to_string(*productID) : std::string("nil")) +
           ", serialNumber: " + quoted(serialNumber) + ")";
}

UsbmuxResult::UsbmuxResult(int64_t raw) {
    switch (raw) {
    case 0: code = Code::ok; break;
    case 1: code = Code::badCommand; break;
    case 2: code = Code::badDevice; break;
    case 3: code = Code::connectionRefused; break;
    case 6: code = Code::badVersion; break;
    // The raw number is kept only here, so 5 prints as "other(5)".
    default: code = Code::other; otherCode = raw;
    }
}

std::string UsbmuxResult::text() const {
    switch (code) {
    case Code::ok: return "ok";
    case Code::badCommand: return "badCommand";
    case Code::badDevice: return "badDevice";
    case Code::connectionRefused: return "connectionRefused";
    case Code::badVersion: return "badVersion";
    case Code::other: break;
    }
    return "other(" + std::to_string(otherCode) + ")";
}

UsbmuxReply UsbmuxReply::decode(std::span<const uint8_t> payload) {
    if (payload.size() > UsbmuxHeader::maxLength) throw UsbmuxError::notAPlist();
    // A private copy ends in a zero byte, whatever the parser peeks at.
    std::string text(payload.begin(), payload.end());
    plist_t parsed = nullptr;
    // The parser's return value is not needed: empty or unparsable text leaves parsed null, which
    // the type check below turns into notAPlist.
    if (!text.empty()) plist_from_memory(text.data(), static_cast<uint32_t>(text.size()), &parsed);
    // Takes ownership before the first throw that follows parsing, so every error path frees the
    // tree.
    PlistPtr root(parsed);
    if (typeOf(parsed) != PLIST_DICT) throw UsbmuxError::notAPlist();

    auto messageType = stringValue(plist_dict_get_item(parsed, "MessageType"));
    if (!messageType) throw UsbmuxError::missingKey("MessageType");

    if (*messageType == "Result") {
        return {Result{UsbmuxResult(requiredInteger(parsed, "Number"))}};
    }
    if (*messageType == "Attached") {
        UsbDevice device;
        device.deviceID = requiredDeviceID(parsed);
        plist_t properties = plist_dict_get_item(parsed, "Properties");
        // A Properties entry of the wrong type is reported as missing too.
        if (typeOf(properties) != PLIST_DICT) throw UsbmuxError::missingKey("Properties");
        // The inner DeviceID may be absent, but one that is present must agree with the outer one.
        // It goes through numberValue, so a real 7.0 matches 7.
        if (plist_t inner = plist_dict_get_item(properties, "DeviceID")) {
            auto value = numberValue(inner);
            if (!value || *value != device.deviceID)
                throw UsbmuxError::badValue("Properties.DeviceID");
        }
        // These three are optional: a missing or mistyped value leaves the field empty and the
        // device is still reported.
        device.connectionType = stringValue(plist_dict_get_item(properties, "ConnectionType"));
        device.productID = numberValue(plist_dict_get_item(properties, "ProductID"));
        device.serialNumber = stringValue(plist_dict_get_item(properties, "SerialNumber"));
        return {Attached{std::move(device)}};
    }
    if (*messageType == "Detached") {
        return {Detached{requiredDeviceID(parsed)}};
    }
    return {Other{std::move(*messageType)}};
}

std::string UsbmuxReply::text() const {
    // One overload for each alternative of the variant; a new alternative does not compile until
    // it has its own here.
    struct Visitor {
        std::string operator()(const Result& r) const { return "result(" + r.result.text() + ")"; }
        std::string operator()(const Attached& a) const {
            return "attached(" + a.device.text() + ")";
        }
        std::string operator()(const Detached& d) const {
            return "detached(deviceID: " + std::to_string(d.deviceID) + ")";
        }
        std::string operator()(const Other& o) const { return "other(\"" + o.messageType + "\")"; }
    };
    return std::visit(Visitor{}, value);
}

}  // namespace vellox::usb
