#pragma once

#include "PenInputLinux/PostingThread.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vellox::probe {

// Reads of a desktop that can stand still (an X server another client holds grabbed, or one
// stopped), made on a thread of its own and waited for at most a bound, so that whoever asks,
// the receiver's queue among them, is never held longer than that. The thread carries answers
// the pen waits for: it runs at the pen's priority (as PostingThread does, whose name `ps -L`
// shows).
//
// A read answers nothing when it was not answered within the bound (it still runs to its end on
// the thread, and its answer is dropped), when an earlier read is still under way (it would
// wait behind it), or when the thread runs below the caller (a busy desktop would starve it, and
// the caller with it). Nothing is ever remembered from one read for another. What a read
// throws is thrown to its caller when it was answered in time.
class BoundedReader {
public:
    BoundedReader(std::string threadName, std::chrono::milliseconds bound);

    template <typename T> std::optional<T> read(std::function<T()> job) {
        if (!mayAsk()) return std::nullopt;
        return thread.ask<T>(
            [job = std::move(job), owed = owed](PostingThread::Clock::time_point) {
                const Answered answered{*owed};
                return job();
            },
            bound);
    }

    // The thread's kernel id.
    uint64_t threadId() const { return thread.threadId(); }

private:
    // Marks the read owed until its job has run; whether one may be asked now.
    bool mayAsk();
    // Ends what a job owes as it returns, or throws.
    struct Answered {
        std::atomic<bool>& owed;
        ~Answered() { owed.store(false); }
    };

    const std::chrono::milliseconds bound;
    std::shared_ptr<std::atomic<bool>> owed = std::make_shared<std::atomic<bool>>(false);
    PostingThread thread;  // last: it ends before what its jobs read with
};

}  // namespace vellox::probe
