/*
 * Plays a screen reader that calls the methods and properties a program's accessible objects
 * declare, with ordinary, extreme and missing arguments, and tallies how each call ended. walk()
 * lists the tree, shuffles it and passes each node to visit(), which learns the members from
 * declaredBy() and useful numbers from countsOf(), then sends each request through call(). That
 * one times the request and hands the outcome to count(). The tallies gather in counts_ across
 * walks until report() prints them. Order and arguments both draw on the one generator random_, so
 * an extra draw anywhere shifts all later choices.
 */
#include "TestSupport/AtSpiReader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <sstream>
#include <utility>

namespace vellox::testsupport {

namespace {

constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
// A reader that waits longer than this for an answer takes the program for held.
constexpr uint64_t answerTimeout = 5'000'000;

// The value of attribute `name` in the XML tag `tag` ("<arg direction="in" type="i"/>").
std::string attribute(const std::string& tag, const std::string& name) {
    // The leading space and the trailing =" make the key match a whole attribute name: "type"
    // finds type="i" but not a name that merely ends in "type". A missing attribute gives an empty
    // string.
    const std::string key = " " + name + "=\"";
    const std::size_t at = tag.find(key);
    if (at == std::string::npos) return {};
    const std::size_t start = at + key.size();
    return tag.substr(start, tag.find('"', start) - start);
}

// The text of the introspection call's answer, or nothing.
std::string introspectionOf(sd_bus* bus, const AtSpiNode& node) {
    AtSpiAnswer answer =
        askAtSpi(bus, node, "org.freedesktop.DBus.Introspectable", "Introspect", {}, answerTimeout);
    const char* xml = nullptr;
    if (!answer.error.empty() || sd_bus_message_read(answer.reply.get(), "s", &xml) < 0 || !xml)
        return {};
    return xml;
}

}  // namespace

// `spared` holds prefixes of object names; visit() neither presses nor writes to an object whose
// name starts with one of them.
AtSpiReader::AtSpiReader(sd_bus* bus, AtSpiNode application, uint32_t seed,
                         std::vector<std::string> spared)
    : bus_(bus), application_(std::move(application)), random_(seed), spared_(std::move(spared)) {}

AtSpiReader::Declared AtSpiReader::declaredBy(const AtSpiNode& node) {
    // The bridge's introspection is plain: one tag after another, each attribute in quotes.
    Declared declared;
    const std::string xml = introspectionOf(bus_, node);
    std::string interface;
    // Points at the method whose arguments are being read, or is null outside one. It points into
    // declared.methods, where adding an element may move the others, so the branch that adds one
    // also sets it anew.
    Method* method = nullptr;
    for (std::size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
        const std::string tag = xml.substr(at, xml.find('>', at) - at + 1);
        if (tag.starts_with("<interface ")) {
            interface = attribute(tag, "name");
            declared.interfaces.push_back(interface);
        } else if (tag.starts_with("</interface")) {
            interface.clear();
        } else if (tag.starts_with("<method ") && !interface.empty()) {
            declared.methods.push_back({interface, attribute(tag, "name"), {}});
            // A tag closed with "/>" has no arguments and no end tag to clear the pointer. Left
            // set, it would collect the arguments of a signal that follows.
            method = tag.ends_with("/>") ? nullptr : &declared.methods.back();
        } else if (tag.starts_with("</method")) {
            method = nullptr;
        } else if (tag.starts_with("<arg ") && method && attribute(tag, "direction") != "out") {
            // Introspection treats a method argument without a direction as an input, so only
            // "out" is left out. Inputs of type "i" and then "u" build the signature "iu".
            method->signature += attribute(tag, "type");
        } else if (tag.starts_with("<property ") && !interface.empty()) {
            declared.properties.push_back(
                {interface, attribute(tag, "name"), attribute(tag, "type"),
                 attribute(tag, "access").find("write") != std::string::npos});
        }
    }
    return declared;
}

// Every count the object has (children, characters, rows, columns, actions, selections):
// the places a reader names are these, one step either side of them, or anywhere.
std::vector<int32_t> AtSpiReader::countsOf(const AtSpiNode& node, const Declared& declared) {
    std::vector<int32_t> counts;
    for (const Property& property : declared.properties) {
        if (property.type != "i") continue;
        // Asks directly and not through call(), so these reads are not in the tallies. Get wraps
        // its answer in a variant, hence the "v" before the "i"; a property that cannot be read is
        // left out.
        AtSpiAnswer answer = askAtSpi(
            bus_, node, propertiesInterface, "Get",
            [&](sd_bus_message* m) {
                sd_bus_message_append(m, "ss", property.interface.c_str(), property.name.c_str());
            },
            answerTimeout);
        int32_t value = 0;
        if (answer.error.empty() && sd_bus_message_read(answer.reply.get(), "v", "i", &value) >= 0)
            counts.push_back(value);
    }
    return counts;
}

void AtSpiReader::count(const std::string& interface, const std::string& member,
                        const AtSpiAnswer& answer, double seconds) {
    ++counts_.calls;
    // Keeps the last part of the interface name: "org.a11y.atspi.Action" with "DoAction" is listed
    // as "Action.DoAction".
    const std::string method = interface.substr(interface.rfind('.') + 1) + "." + member;
    ++counts_.methods[method];
    // Only answered calls compete for the slowest, since one without an answer would just show the
    // timeout.
    if (answer.error.empty() && seconds > counts_.slowest) {
        counts_.slowest = seconds;
        counts_.slowestMethod = method;
    }
    // Each call lands in exactly one of answered, unanswered and refused, so the three add up to
    // calls. A timeout can carry several names, all meaning silence, and is listed by method to
    // show where it happened; a refusal is still an answer and is listed by its error name.
    if (answer.error.empty()) {
        ++counts_.answered;
    } else if (answer.error == "no answer" ||
               answer.error == "org.freedesktop.DBus.Error.NoReply" ||
               answer.error == "org.freedesktop.DBus.Error.Timeout" ||
               answer.error == "org.freedesktop.DBus.Error.TimedOut") {
        ++counts_.unanswered;
        ++counts_.errors["no answer to " + method];
    } else {
        ++counts_.refused;
        ++counts_.errors[answer.error];
    }
}

// Builds arguments from `signature`, one per type letter. `names` fills the string arguments in
// order, and `places` adds candidates for the integers; everything else is drawn at random.
void AtSpiReader::call(const AtSpiNode& node, const std::string& interface,
                       const std::string& member, const std::string& signature,
                       const std::vector<int32_t>& places, const std::vector<std::string>& names) {
    auto pick = [this](const auto& values) { return values[random_() % values.size()]; };
    // Arguments missing now and then, as a careless reader sends them.
    const bool missing = !signature.empty() && random_() % 12 == 0;
    std::size_t name = 0;
    auto append = [&](sd_bus_message* m) {
        if (missing) return;
        for (char type : signature) {
            switch (type) {
            case 'i': {
                std::vector<int32_t> values{0,       1,       -1,
                                            INT_MIN, INT_MAX, static_cast<int32_t>(random_() % 64)};
                // A count of 5 adds 4, 5 and 6, the places where an index goes from valid to
                // invalid. The sum is made in 64 bits and clamped, so a count of INT_MAX gives
                // INT_MAX again where a 32-bit sum would overflow.
                for (int32_t place : places)
                    for (int64_t step : {-1, 0, 1})
                        values.push_back(static_cast<int32_t>(
                            std::clamp<int64_t>(place + step, INT_MIN, INT_MAX)));
                const int32_t value = pick(values);
                sd_bus_message_append_basic(m, 'i', &value);
                break;
            }
            case 'u': {
                std::vector<uint32_t> values{0, 1, 2, 3, 4, 5, 6, 7, 99, UINT_MAX};
                const uint32_t value = pick(values);
                sd_bus_message_append_basic(m, 'u', &value);
                break;
            }
            case 'd': {
                // NaN, infinity and 1e300 fit no integer type, so they reach any code that
                // converts a coordinate or value without checking it first.
                std::vector<double> values{
                    0,      0.5, 1,        -1,   1e300,
                    -1e300, NAN, INFINITY, 42.5, static_cast<double>(random_() % 200)};
                const double value = pick(values);
                sd_bus_message_append_basic(m, 'd', &value);
                break;
            }
            case 'b': {
                // sd-bus reads an int for type 'b', so a bool must not be passed here.
                const int value = static_cast<int>(random_() % 2);
                sd_bus_message_append_basic(m, 'b', &value);
                break;
            }
            case 's': {
                std::vector<std::string> values{"", "a", "Stylora", "bg-color",
                                                std::string(300, 'x')};
                // For a Set with "ssv" the two strings are the interface and property from
                // `names`; once those are used up, strings are picked at random.
                const std::string value = name < names.size() ? names[name++] : pick(values);
                sd_bus_message_append_basic(m, 's', value.c_str());
                break;
            }
            case 'v': {
                // The variant's type is chosen without regard to the property it is meant for, so
                // a Set often carries the wrong type. The integers run from -50 to 249.
                switch (random_() % 3) {
                case 0:
                    sd_bus_message_append(m, "v", "i", static_cast<int32_t>(random_() % 300) - 50);
                    break;
                case 1:
                    sd_bus_message_append(m, "v", "d",
                                          pick(std::vector<double>{0.5, 1e300, NAN, -3}));
                    break;
                default: sd_bus_message_append(m, "v", "s", "x"); break;
                }
                break;
            }
            default: return;  // no method the bridge declares takes more
            }
        }
    };
    // The time covers building the message as well as waiting for the answer; a steady clock keeps
    // it right when the system time is changed.
    const auto start = std::chrono::steady_clock::now();
    const AtSpiAnswer answer =
        askAtSpi(bus_, node, interface.c_str(), member.c_str(), append, answerTimeout);
    count(interface, member, answer,
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

void AtSpiReader::visit(const AtSpiNode& node, std::chrono::steady_clock::time_point deadline) {
    ++counts_.objects;
    // What the object declares, its counts and its name are all read before the first request,
    // because a press or a write may change the object or remove it.
    const Declared declared = declaredBy(node);
    const std::vector<int32_t> places = countsOf(node, declared);
    const std::string shown = atSpiName(bus_, node);
    const bool spared = std::any_of(spared_.begin(), spared_.end(), [&](const std::string& prefix) {
        return shown.starts_with(prefix);
    });
    for (const Method& method : declared.methods) {
        // The deadline is tested before each method; once they are through, the property requests
        // below run to their end.
        if (std::chrono::steady_clock::now() > deadline) return;
        if (method.member == "DoAction") {
            // A press only where it ends nothing the reader must keep.
            if (spared) continue;
            ++counts_.actions;
        }
        call(node, method.interface, method.member, method.signature, places);
    }
    for (const Property& property : declared.properties) {
        call(node, propertiesInterface, "Get", "ss", places, {property.interface, property.name});
        if (property.writable && !spared)
            call(node, propertiesInterface, "Set", "ssv", places,
                 {property.interface, property.name});
    }
    // A property the interface does not have, and every property at once.
    if (!declared.interfaces.empty()) {
        // The check above matters for the modulo too: with no interfaces it would divide by zero.
        const std::string& interface = declared.interfaces[random_() % declared.interfaces.size()];
        call(node, propertiesInterface, "Get", "ss", places, {interface, "NoSuchProperty"});
        call(node, propertiesInterface, "GetAll", "s", places, {interface});
    }
    // Needs no declared interface, so it also goes to an object whose introspection gave nothing.
    call(node, propertiesInterface, "GetAll", "s", places, {""});
}

void AtSpiReader::walk(std::chrono::steady_clock::time_point deadline) {
    ++counts_.walks;
    const std::vector<AtSpiNode> windows = atSpiChildren(bus_, application_);
    counts_.fewestWindows = std::min(counts_.fewestWindows, windows.size());
    counts_.mostWindows = std::max(counts_.mostWindows, windows.size());
    // The list is taken once, before any visit, so a node may be gone by its turn. Its calls then
    // come back as errors and are tallied like the rest.
    std::vector<AtSpiNode> nodes = atSpiWalk(bus_, application_);
    // A different order each walk: a press early in one walk changes what the next one meets.
    std::shuffle(nodes.begin(), nodes.end(), random_);
    for (const AtSpiNode& node : nodes) {
        if (std::chrono::steady_clock::now() > deadline) return;
        visit(node, deadline);
    }
}

std::string AtSpiReader::report() const {
    // Before the first walk fewestWindows has no minimum to show, so 0 is printed in its place.
    // The errors follow one to a line, then the calls per method on a single line.
    std::ostringstream out;
    out << counts_.walks << " walks, " << counts_.objects << " objects visited, " << counts_.calls
        << " calls: " << counts_.answered << " answered, " << counts_.refused
        << " refused with an error, " << counts_.unanswered << " unanswered; " << counts_.actions
        << " presses; windows on the bus: " << (counts_.walks ? counts_.fewestWindows : 0) << " to "
        << counts_.mostWindows << "; slowest answer " << counts_.slowest << " s ("
        << counts_.slowestMethod << ")\n";
    for (const auto& [error, times] : counts_.errors)
        out << "  " << error << ": " << times << "\n";
    out << "  calls by method:";
    for (const auto& [method, times] : counts_.methods)
        out << " " << method << "=" << times;
    out << "\n";
    return out.str();
}

}  // namespace vellox::testsupport
