#include "PenInputLinux/PostingThread.h"

#include <utility>

namespace vellox::probe {

PostingThread::PostingThread(std::function<void()> idle, Clock::duration idleEvery)
    : idle(std::move(idle)), idleEvery(idleEvery), thread([this] { run(); }) {}

PostingThread::~PostingThread() {
    {
        std::lock_guard held(lock);
        ending = true;
        jobs.clear();
    }
    wake.notify_all();
    thread.join();
}

void PostingThread::hand(Job job) {
    {
        std::lock_guard held(lock);
        jobs.push_back({std::move(job), Clock::now()});
    }
    wake.notify_one();
}

bool PostingThread::drained(Clock::duration bound) {
    return ask<bool>([](Clock::time_point) { return true; }, bound).has_value();
}

std::size_t PostingThread::waiting() const {
    std::lock_guard held(lock);
    return jobs.size();
}

void PostingThread::run() {
    std::unique_lock held(lock);
    while (!ending) {
        if (jobs.empty()) {
            const bool handed =
                wake.wait_for(held, idleEvery, [this] { return ending || !jobs.empty(); });
            if (ending) return;
            if (!handed) {
                if (idle) {
                    held.unlock();
                    idle();
                    held.lock();
                }
                continue;
            }
        }
        Handed next = std::move(jobs.front());
        jobs.pop_front();
        held.unlock();
        next.job(next.at);
        next.job = nullptr;  // what it holds goes off the lock
        held.lock();
    }
}

}  // namespace vellox::probe
