#pragma once

#include "VelloxCompanion/DisplayReceiverLink.h"

#include <string>

namespace vellox::companion {

// The receiver side of the Display controller's tests: everything it is told is kept in order,
// keys and streams are answered as the test set them, on the given queue, at once or when the
// test releases the held answers.
class RecordingDisplayReceiverLink final : public DisplayReceiverLink {
public:
    explicit RecordingDisplayReceiverLink(platform::SerialQueue& queue) : queue(queue) {}

    void sendDisplayReply(const display::DisplayReply& reply,
                          const receiver::DisplayEndpoint& endpoint) override;
    void sendDisplayReplyNow(const display::DisplayReply& reply,
                             const receiver::DisplayEndpoint& endpoint) override;
    void sendDisplaySources(std::vector<display::DisplaySourcesPage> pages,
                            const receiver::DisplayEndpoint& endpoint) override;
    void openVideoStream(const receiver::DisplayEndpoint& endpoint, StreamAnswer answer) override;
    void videoLinkKey(const receiver::DisplayEndpoint& endpoint, KeyAnswer answer) override;
    void setDisplayMapping(std::optional<mapping::MapRect> area) override;
    void setDisplayWindowCheck(WindowCheck check) override;

    // Runs the answers held back so far, in order.
    void releaseHeld();

    struct Reply {
        display::DisplayReply reply;
        receiver::DisplayEndpoint endpoint;
        bool waited = false;  // sent through sendDisplayReplyNow
    };
    struct Sources {
        std::vector<display::DisplaySourcesPage> pages;
        receiver::DisplayEndpoint endpoint;
    };

    // What the test sets.
    std::optional<platform::crypto::SymmetricKey> key;
    // Makes each stream asked for; empty answers nothing. A memory stream by default.
    std::function<std::unique_ptr<display::VideoStreamConnection>()> makeStream;
    bool holdAnswers = false;

    // What was done.
    std::vector<Reply> replies;
    std::vector<Sources> sources;
    // The mapping and window-check calls in order: "mapping none", "mapping x,y wxh",
    // "check none", "check set".
    std::vector<std::string> mappingCalls;
    WindowCheck windowCheck;
    std::vector<display::MemoryVideoStreamConnection*> streams;
    int keyQuestions = 0;
    int streamQuestions = 0;

private:
    void answer(std::function<void()> task);

    platform::SerialQueue& queue;
    std::vector<std::function<void()>> held;
};

}  // namespace vellox::companion
