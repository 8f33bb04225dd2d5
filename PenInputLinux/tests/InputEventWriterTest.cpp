/*
 * Checks that input events written through FdInputEventWriter come back unchanged from
 * decodeInputEvents, using a pipe in place of a device. Failed writes and incomplete records are
 * covered too.
 */
#include "PenInputLinux/InputEventWriter.h"

#include "Printers.h"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <array>
#include <system_error>
#include <unistd.h>

using namespace vellox::probe;

namespace {

// Loops because a pipe read may return fewer bytes than asked. The caller's write end stays open,
// so asking for more records than were written would block.
std::vector<RawInputEvent> drain(int fd, std::size_t records) {
    std::vector<uint8_t> bytes(records * inputEventRecordSize());
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return decodeInputEvents(bytes);
}

}  // namespace

TEST(InputEventWriter, FramesArriveWholeAndInOrder) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FdInputEventWriter writer(fds[1]);
    // The negative pressure shows that the sign survives the trip.
    std::vector<RawInputEvent> first{{EV_KEY, BTN_TOOL_PEN, 1},
                                     {EV_ABS, ABS_X, 100},
                                     {EV_ABS, ABS_PRESSURE, -3},
                                     {EV_SYN, SYN_REPORT, 0}};
    // Larger than the writer's stack buffer.
    std::vector<RawInputEvent> second;
    for (int i = 0; i < 40; ++i)
        second.push_back({EV_ABS, ABS_Y, i});
    second.push_back({EV_SYN, SYN_REPORT, 0});
    // Nothing reads until both frames are written, so all 45 records must fit in the pipe's
    // buffer.
    writer.write(first);
    writer.write(second);
    auto events = drain(fds[0], first.size() + second.size());
    first.insert(first.end(), second.begin(), second.end());
    EXPECT_EQ(events, first);
    close(fds[0]);
    close(fds[1]);
}

TEST(InputEventWriter, AFailedWriteThrows) {
    // No descriptor is -1, so the system call itself fails.
    FdInputEventWriter writer(-1);
    std::array<RawInputEvent, 1> frame{{{EV_SYN, SYN_REPORT, 0}}};
    EXPECT_THROW(writer.write(frame), std::system_error);
}

TEST(InputEventWriter, DecodingIgnoresATrailingPartialRecord) {
    // One byte short of two records leaves one whole record to decode.
    std::vector<uint8_t> bytes(inputEventRecordSize() * 2 - 1, 0);
    EXPECT_EQ(decodeInputEvents(bytes).size(), 1u);
}
