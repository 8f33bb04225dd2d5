#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vellox::companion {

// Which windows and panels that can show pairing are open. The receiver listens for pairing only
// while at least one is, so the model acts on the changes of that one flag. Lives on the main
// thread.
struct PairingSurfaces {
    static constexpr std::string_view devices = "devices";  // the iPad page of settings
    static constexpr std::string_view welcome = "welcome";  // the welcome window
    static constexpr std::string_view menu = "menu";        // the menu-bar panel

    // What a closing window takes down as a whole.
    static inline const std::set<std::string, std::less<>> settingsWindow{std::string(devices)};
    static inline const std::set<std::string, std::less<>> welcomeWindow{std::string(welcome)};

    std::set<std::string, std::less<>> open;

    // Opens or closes one surface. The new any-surface-open value when it changed, else nothing.
    std::optional<bool> set(std::string_view surface, bool open);
    // Closes every surface of the set, as set() reports.
    std::optional<bool> windowClosed(const std::set<std::string, std::less<>>& hosting);
    bool listening() const { return !open.empty(); }

    bool operator==(const PairingSurfaces&) const = default;
};

// The two-step button that removes every trusted iPad: the first press asks, the second removes.
struct RemoveAllIPads {
    bool confirming = false;

    static bool available(int count) { return count > 0; }
    void ask(int count) { confirming = count > 0; }
    // True only when asked before and there is still something to remove; always ends the ask.
    bool confirm(int count);
    void cancel() { confirming = false; }
    // Nothing left to remove: the pending question goes away.
    void countChanged(int count);
    // "Remove 2 iPads?", "Remove 1 iPad?".
    static std::string question(int count);

    bool operator==(const RemoveAllIPads&) const = default;
};

// Where the iPad settings page scrolls when a pairing code opens or a cable offer appears.
namespace PairingReveal {

enum class Anchor : uint8_t { code, cable };

// "pairing.code" or "pairing.cable": the blocks' identifiers on the page.
std::string_view rawValue(Anchor anchor);
// "pairing.note": the identifier of each row said over the pairing state about what no pairing
// can change now (the data folder away, iPads that must pair again); the code comes into sight
// with them.
std::string_view noteName();
// "pairing.note.beside": the identifier of the same words said at the head of the code's block,
// for a window where those rows do not fit in sight with the code.
std::string_view besideCodeName();

// A new cable offer wins; else a code that has just opened; else nowhere.
std::optional<Anchor> target(bool codeWasOpen, bool codeIsOpen,
                             const std::optional<std::string>& cableShown,
                             const std::optional<std::string>& cableRevealed);
// When the page appears: the cable offer, else the open code, else nowhere.
std::optional<Anchor> onAppear(bool codeIsOpen, const std::optional<std::string>& cableShown);

}  // namespace PairingReveal

}  // namespace vellox::companion
