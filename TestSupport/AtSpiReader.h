#pragma once

#include "TestSupport/AtSpiDesktop.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace vellox::testsupport {

// A reader of the accessibility bus that a program's windows have to withstand. It walks the tree
// under an application and, on each object, calls every method the object's introspection
// declares (and Get, Set and GetAll of its properties) with arguments picked from the object's
// own counts: in range, at the edges, one step stale, negative and the extremes of their type; now
// and then with arguments missing. It presses what it finds (DoAction), so windows open and
// close as it goes, except objects whose name starts with one of `spared` ("Quit"). Not thread
// safe; one walk at a time.
class AtSpiReader {
public:
    struct Counts {
        uint64_t walks = 0;
        uint64_t objects = 0;  // objects visited, over all walks
        uint64_t calls = 0;
        uint64_t answered = 0;
        uint64_t refused = 0;     // answered with an error
        uint64_t unanswered = 0;  // no answer within the time a reader waits: a held program
        uint64_t actions = 0;     // DoAction calls, at any index
        std::size_t fewestWindows = SIZE_MAX;
        std::size_t mostWindows = 0;
        std::map<std::string, uint64_t> errors;   // refusals by the error's name
        std::map<std::string, uint64_t> methods;  // calls by interface.member
        double slowest = 0;                       // seconds, of an answered call
        std::string slowestMethod;
    };

    AtSpiReader(sd_bus* bus, AtSpiNode application, uint32_t seed,
                std::vector<std::string> spared = {"Quit"});

    // One walk over the tree as it is now, stopping early at `deadline`.
    void walk(std::chrono::steady_clock::time_point deadline);

    const Counts& counts() const { return counts_; }
    // The counts as lines of text, for a person to read.
    std::string report() const;

private:
    struct Method {
        std::string interface;
        std::string member;
        std::string signature;  // of what it takes
    };
    struct Property {
        std::string interface;
        std::string name;
        std::string type;
        bool writable = false;
    };
    struct Declared {
        std::vector<std::string> interfaces;
        std::vector<Method> methods;
        std::vector<Property> properties;
    };

    Declared declaredBy(const AtSpiNode& node);
    std::vector<int32_t> countsOf(const AtSpiNode& node, const Declared& declared);
    void visit(const AtSpiNode& node, std::chrono::steady_clock::time_point deadline);
    void call(const AtSpiNode& node, const std::string& interface, const std::string& member,
              const std::string& signature, const std::vector<int32_t>& places,
              const std::vector<std::string>& names = {});
    void count(const std::string& interface, const std::string& member, const AtSpiAnswer& answer,
               double seconds);

    sd_bus* bus_;
    AtSpiNode application_;
    std::mt19937 random_;
    std::vector<std::string> spared_;
    Counts counts_;
};

}  // namespace vellox::testsupport
