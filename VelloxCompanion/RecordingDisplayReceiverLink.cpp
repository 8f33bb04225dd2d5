/*
 * Writes down each call in the order it came and answers questions without a real receiver. Both
 * kinds of question pass through answer(), which posts to the queue or, while holdAnswers is set,
 * keeps the task for releaseHeld(). What an answer carries is settled when the question is asked,
 * not when it is released.
 */
#include "VelloxCompanion/RecordingDisplayReceiverLink.h"

#include <cmath>

namespace vellox::companion {

void RecordingDisplayReceiverLink::sendDisplayReply(const display::DisplayReply& reply,
                                                    const receiver::DisplayEndpoint& endpoint) {
    replies.push_back({reply, endpoint});
}

void RecordingDisplayReceiverLink::sendDisplayReplyNow(const display::DisplayReply& reply,
                                                       const receiver::DisplayEndpoint& endpoint) {
    replies.push_back({reply, endpoint, true});
}

void RecordingDisplayReceiverLink::sendDisplaySources(
    std::vector<display::DisplaySourcesPage> pages, const receiver::DisplayEndpoint& endpoint) {
    sources.push_back({std::move(pages), endpoint});
}

void RecordingDisplayReceiverLink::openVideoStream(const receiver::DisplayEndpoint&,
                                                   StreamAnswer done) {
    ++streamQuestions;
    // std::function needs a copyable task, so the move-only connection travels in a shared box and
    // is moved out once.
    auto box = std::make_shared<std::unique_ptr<display::VideoStreamConnection>>();
    if (makeStream) {
        *box = makeStream();
    } else {
        auto made = std::make_unique<display::MemoryVideoStreamConnection>();
        // The list only borrows the stream: the answer's receiver becomes its owner, and the
        // pointer is valid no longer than that object.
        streams.push_back(made.get());
        *box = std::move(made);
    }
    answer([done, box] { done(std::move(*box)); });
}

void RecordingDisplayReceiverLink::videoLinkKey(const receiver::DisplayEndpoint&, KeyAnswer done) {
    ++keyQuestions;
    // The key is copied now; changing the field later does not alter an answer already held.
    answer([done, key = key] { done(key); });
}

void RecordingDisplayReceiverLink::setDisplayMapping(std::optional<mapping::MapRect> area) {
    if (!area) {
        mappingCalls.push_back("mapping none");
        return;
    }
    // Rounds to the nearest whole number, so an x of 99.6 is written as 100.
    auto whole = [](double v) { return std::to_string(static_cast<long long>(std::lround(v))); };
    mappingCalls.push_back("mapping " + whole(area->x) + "," + whole(area->y) + " " +
                           whole(area->width) + "x" + whole(area->height));
}

void RecordingDisplayReceiverLink::setDisplayWindowCheck(WindowCheck check) {
    // The text must be chosen before the move on the next line empties check.
    mappingCalls.push_back(check ? "check set" : "check none");
    windowCheck = std::move(check);
}

void RecordingDisplayReceiverLink::releaseHeld() {
    auto tasks = std::move(held);
    // A moved-from vector has no promised content, so it is emptied explicitly. holdAnswers is
    // untouched: later answers are still held if it is set.
    held.clear();
    for (auto& task : tasks)
        queue.post(std::move(task));
}

void RecordingDisplayReceiverLink::answer(std::function<void()> task) {
    if (holdAnswers)
        held.push_back(std::move(task));
    else
        queue.post(std::move(task));
}

}  // namespace vellox::companion
