#pragma once

#include <functional>
#include <memory>

namespace vellox::receiver {

class LinkServer;
struct LinkServerParameters;

// Makes the Wi-Fi link server; the program passes the QUIC one, tests an in-memory one. Declared
// apart from the server so that the services and the receiver's header need none of the link
// libraries.
using LinkServerFactory =
    std::function<std::unique_ptr<LinkServer>(const LinkServerParameters& parameters)>;

}  // namespace vellox::receiver
