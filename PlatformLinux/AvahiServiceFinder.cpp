/*
 * Browses for services of one type through Avahi and hands each resolved address to a handler.
 * Control runs down a chain of callbacks on the queue: the client reaching its running state
 * creates the browser, each new service the browser reports starts a resolver, and the resolver's
 * first answer is turned into a result and ends it. The client owns the browser and the resolvers,
 * so freeing it stops everything.
 */
#include "PlatformLinux/AvahiServiceFinder.h"

#include "PlatformLinux/AvahiQueuePoll.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>

#include <net/if.h>

namespace vellox::platform {

struct AvahiServiceFinder::Impl {
    Impl(SerialQueue& queue, std::string type, FoundHandler handler)
        : poll(queue), type(std::move(type)), handler(std::move(handler)) {}
    ~Impl() {
        // Resolvers and the browser belong to the client and go with it.
        if (client) avahi_client_free(client);
    }

    // Kept out of the constructor, so a callback made during client creation finds every member
    // initialised.
    void start() {
        int error = 0;
        // NO_FAIL: a daemon not running yet is waited for; it may call back from in here.
        client = avahi_client_new(poll.api(), AVAHI_CLIENT_NO_FAIL, clientChanged, this, &error);
    }

    static void clientChanged(AvahiClient* client, AvahiClientState state, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        // The browser test keeps a repeated running state from starting a second browser. The
        // client argument is used because the member is still null when this runs inside
        // avahi_client_new.
        if (state == AVAHI_CLIENT_S_RUNNING && !self->browser) {
            self->browser = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                      self->type.c_str(), nullptr,
                                                      AvahiLookupFlags(0), browsed, self);
        } else if (state == AVAHI_CLIENT_FAILURE || state == AVAHI_CLIENT_CONNECTING) {
            // The daemon went away: its browser went with it; a new one comes with the daemon.
            self->browser = nullptr;
        }
    }

    static void browsed(::AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* type,
                        const char* domain, AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        // Only appearances are passed on; a service that goes away is not reported to the handler.
        if (event != AVAHI_BROWSER_NEW) return;
        (void)avahi_service_resolver_new(self->client, interface, protocol, name, type, domain,
                                         protocol, AvahiLookupFlags(0), resolved, self);
    }

    static void resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                         AvahiResolverEvent event, const char* name, const char*, const char*,
                         const char*, const AvahiAddress* address, uint16_t port, AvahiStringList*,
                         AvahiLookupResultFlags, void* userdata) {
        // Reached for success and failure alike. An empty host marks a failure, which ends without
        // a call to the handler.
        auto* self = static_cast<Impl*>(userdata);
        Found found;
        if (event == AVAHI_RESOLVER_FOUND && address != nullptr) {
            char text[AVAHI_ADDRESS_STR_MAX] = {};
            avahi_address_snprint(text, sizeof text, address);
            // Copied into strings here, before the resolver is freed below.
            found = {name, text, port};
            // A link-local IPv6 address means nothing without its interface.
            const bool linkLocal = address->proto == AVAHI_PROTO_INET6 &&
                                   address->data.ipv6.address[0] == 0xfe &&
                                   (address->data.ipv6.address[1] & 0xc0) == 0x80;
            // The test above takes the first ten bits, fe80 to febf: for febf, 0xbf & 0xc0 is 0x80
            // and matches, while for fec0 it is 0xc0 and does not. So fe80::1 seen on wlan0
            // becomes fe80::1%wlan0. If the index has no name, the address goes out without a
            // suffix.
            char interfaceName[IF_NAMESIZE] = {};
            if (linkLocal && interface >= 0 &&
                if_indextoname(static_cast<unsigned>(interface), interfaceName) != nullptr)
                found.host += std::string("%") + interfaceName;
        }
        // Each resolver is freed after one event, so it yields at most one result and later
        // changes of address are not followed.
        avahi_service_resolver_free(resolver);
        if (!found.host.empty() && self->handler) self->handler(found);
    }

    // Must outlive the client, which uses its api; the destructor body frees the client before
    // members are destroyed.
    AvahiQueuePoll poll;
    std::string type;
    FoundHandler handler;
    // Stays null if creation fails, which the destructor allows for.
    AvahiClient* client = nullptr;
    ::AvahiServiceBrowser* browser = nullptr;
};

AvahiServiceFinder::AvahiServiceFinder(SerialQueue& queue, std::string type, FoundHandler handler)
    : impl_(std::make_unique<Impl>(queue, std::move(type), std::move(handler))) {
    impl_->start();
}

AvahiServiceFinder::~AvahiServiceFinder() = default;

// Tells that a browser exists, not that a service has been found.
bool AvahiServiceFinder::isBrowsing() const {
    return impl_->browser != nullptr;
}

}  // namespace vellox::platform
