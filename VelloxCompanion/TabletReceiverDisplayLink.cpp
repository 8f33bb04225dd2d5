/*
 * Carries the Display controller's calls to the receiver's queue and brings answers back to the
 * main queue. Posted tasks own the receiver but know the link only through a weak flag, so they
 * can outlive it without touching it. Stream and key questions make the round trip through
 * answerOn(); the other calls go one way, and one of those waits until it has been carried out.
 */
#include "VelloxCompanion/TabletReceiverDisplayLink.h"

#include "DisplayStream/QuicVideoStreamConnection.h"

namespace vellox::companion {

namespace {

// Runs an answer on the main queue while the link that asked still lives.
void answerOn(platform::SerialQueue& main, std::weak_ptr<bool> life, std::function<void()> task) {
    main.post([life = std::move(life), task = std::move(task)] {
        // The flag is tested when the answer runs, not when it is posted, so an answer already
        // queued is still dropped if the link goes first.
        if (auto flag = life.lock(); flag && *flag) task();
    });
}

}  // namespace

TabletReceiverDisplayLink::TabletReceiverDisplayLink(
    std::shared_ptr<receiver::TabletReceiver> receiver, platform::SerialQueue& main)
    : receiver(std::move(receiver)), main(main) {}

// Clearing the flag covers an answer that has locked it and so keeps it alive. It is a plain bool
// read on the main queue, so the link must be destroyed there.
TabletReceiverDisplayLink::~TabletReceiverDisplayLink() {
    *life = false;
}

void TabletReceiverDisplayLink::sendDisplayReply(const display::DisplayReply& reply,
                                                 const receiver::DisplayEndpoint& endpoint) {
    // Reply and endpoint are copied, since the caller's references may be gone when the task runs.
    receiver->queue().post(
        [receiver = receiver, reply, endpoint] { receiver->sendDisplayMessage(reply, endpoint); });
}

void TabletReceiverDisplayLink::sendDisplayReplyNow(const display::DisplayReply& reply,
                                                    const receiver::DisplayEndpoint& endpoint) {
    // A serial queue runs this after everything posted before it.
    receiver->queue().runSync([&receiver = *receiver, &reply, &endpoint] {
        // References are enough here, because the caller waits in runSync and its arguments stay
        // alive.
        receiver.sendDisplayMessage(reply, endpoint);
    });
}

void TabletReceiverDisplayLink::sendDisplaySources(std::vector<display::DisplaySourcesPage> pages,
                                                   const receiver::DisplayEndpoint& endpoint) {
    receiver->queue().post([receiver = receiver, pages = std::move(pages), endpoint] {
        receiver->sendDisplaySources(pages, endpoint);
    });
}

void TabletReceiverDisplayLink::openVideoStream(const receiver::DisplayEndpoint& endpoint,
                                                StreamAnswer done) {
    // The capture of main binds to the queue itself, not to the link's member, so the task stays
    // valid after the link is destroyed.
    receiver->queue().post([receiver = receiver, &main = main, life = std::weak_ptr<bool>(life),
                            endpoint, done = std::move(done)] {
        // Tasks are copyable functions: the connection travels in a shared box and is taken out
        // whole by the answer.
        auto box = std::make_shared<std::unique_ptr<display::VideoStreamConnection>>();
        // When no stream can be opened the box stays empty and the answer still comes, carrying a
        // null connection.
        if (auto stream = receiver->openVideoStream(endpoint))
            *box = std::make_unique<display::QuicVideoStreamConnection>(std::move(stream),
                                                                        receiver->queue());
        answerOn(main, life, [done, box] { done(std::move(*box)); });
    });
}

void TabletReceiverDisplayLink::videoLinkKey(const receiver::DisplayEndpoint& endpoint,
                                             KeyAnswer done) {
    receiver->queue().post([receiver = receiver, &main = main, life = std::weak_ptr<bool>(life),
                            endpoint, done = std::move(done)] {
        // Read on the receiver's queue, then copied into the answer for the main queue.
        auto key = receiver->displaySealingKey(endpoint);
        answerOn(main, life, [done, key] { done(key); });
    });
}

void TabletReceiverDisplayLink::setDisplayMapping(std::optional<mapping::MapRect> area) {
    // Successive areas are applied in the order they were set, because the queue is serial.
    receiver->queue().post([receiver = receiver, area] { receiver->setDisplayMapping(area); });
}

void TabletReceiverDisplayLink::setDisplayWindowCheck(WindowCheck check) {
    receiver->queue().post([receiver = receiver, check = std::move(check)] {
        receiver->setDisplayWindowCheck(check);
    });
}

}  // namespace vellox::companion
