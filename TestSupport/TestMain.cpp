// The main of every test program: GoogleTest's own, after the programs' rule for broken pipes.
// The programs set SIGPIPE aside at their start, so a write to an X server or a peer that went
// away is a failed write there; a test of that code must see the same, not end the whole test
// program (and every test after it in the run) by the signal.

#include "Platform/BrokenPipes.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    vellox::platform::keepBrokenPipesFromEndingTheProcess();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
