#pragma once

#include <string>
#include <string_view>

namespace vellox::quic {
class TrustStoreError;
}  // namespace vellox::quic

// How the probe words the receiver's lines for the terminal. The receiver's log names why a Wi-Fi
// link closed by the case of its close reason ("controlTimeout", "local(shutdown)"), as the app's
// log keeps it; the person at the probe's terminal reads it in words.
namespace vellox::probe::tool::ProbeLines {

// The line with a Wi-Fi close reason, an allow request's end, a refused pairing's result or why
// a text was not typed written out in words, and a usbmuxd socket failure's case form
// ("connect(2)", "pathTooLong") followed by what it means; any other line, or a reason not known
// here, as it is.
std::string inWords(std::string_view line);

// The receiver turns input off for want of access when the X server XTest posts to goes away:
// while none of this user's answers there, that line says the server went away; any other line as
// it is.
std::string whileXServerGone(std::string_view line);
// The same for the journal's fixed form of that event: "input: off (the X server went away)".
std::string diagnosticWhileXServerGone(std::string_view text);

// Why the probe's trusted-iPad list could not be read, removed or stored, after "tablet-probe: ":
// the store's own words, which say which it was, or the damage with the probe's way out.
std::string trustStoreFailure(const quic::TrustStoreError& error);

}  // namespace vellox::probe::tool::ProbeLines
