// Avahi objects owned like any other resource, each freed by the call avahi
// has for it.
#pragma once

#include <memory>

#include <avahi-common/watch.h>

namespace qx_sdk_client::mdns {

template <auto release>
struct AvahiFree {
    template <class T>
    void operator()(T* object) const {
        release(object);
    }
};

// E.g. AvahiOwned<AvahiServer, avahi_server_free>.
template <class T, auto release>
using AvahiOwned = std::unique_ptr<T, AvahiFree<release>>;

// A timer is freed through the poll loop that made it.
struct TimeoutFree {
    const AvahiPoll* poll_api = nullptr;
    void operator()(AvahiTimeout* timeout) const { poll_api->timeout_free(timeout); }
};
using OwnedTimeout = std::unique_ptr<AvahiTimeout, TimeoutFree>;

}  // namespace qx_sdk_client::mdns
