#pragma once

namespace vellox::app {

// Qt speaks to its X server through the X library too, and makes the handler that runs when that
// connection breaks (the server gone) its own: it writes the library's lines ("XIO: fatal IO error
// 2 … after 194 requests") to standard error and ends the process with exit(1). Once Qt is made,
// this takes that handler's place: the same exit(1) without the library's words, which the
// program's exit guard turns into its own end, said in its own words. On the main thread.
void endQuietlyOnXConnectionLoss();

}  // namespace vellox::app
