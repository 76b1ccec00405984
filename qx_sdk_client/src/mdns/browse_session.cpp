/*
 * Finds instances of one service type through avahi's browser and resolves each into a
 * ResolvedService pushed onto the shared channel. Each new sighting runs through service_appeared,
 * which keys it case-insensitively, skips keys already delivered, and starts an IPv4 and an IPv6
 * resolver for every new interface and protocol pair. Resolver callbacks reach address_found or
 * resolver_failed through their ResolverSlot. A service is delivered once every slot has answered
 * or its extra_address_wait timer fires, whichever comes first. Settled services move to retired_
 * and are freed from the reaper timeout, outside avahi's callbacks.
 */
#include "qx_sdk_client/src/mdns/browse_session.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/timeval.h>

namespace qx_sdk_client::mdns {

namespace {

// DNS names compare without regard to ASCII case.
void append_lowercase(std::string& sink, const char* text) {
    // Only ASCII letters change, and other bytes are kept as they are, so "Qx-Lab" becomes
    // "qx-lab".
    for (; *text != '\0'; ++text) {
        const char c = *text;
        sink.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
}

// None of the three parts can hold a NUL, so NUL separates them.
std::string merge_key(const char* name, const char* type, const char* domain) {
    // For example "Lab", "_qx._tcp", "Local" gives "lab\0_qx._tcp\0local", which no other split of
    // the same characters can produce.
    std::string key;
    append_lowercase(key, name);
    key.push_back('\0');
    append_lowercase(key, type);
    key.push_back('\0');
    append_lowercase(key, domain);
    return key;
}

// Yields the absolute name with a trailing dot, e.g. "Lab", "_qx._tcp", "local" gives
// "Lab._qx._tcp.local.".
std::string full_name(const std::string& name, const std::string& type, const std::string& domain) {
    char joined[AVAHI_DOMAIN_NAME_MAX];
    std::string text;
    // avahi_service_name_join returns 0 on success; on failure, such as a result longer than
    // AVAHI_DOMAIN_NAME_MAX, the parts are joined with plain dots and no escaping.
    if (avahi_service_name_join(joined, sizeof joined, name.c_str(), type.c_str(), domain.c_str()) == 0) {
        text = joined;
    } else {
        text = name + "." + type + "." + domain;
    }
    if (!text.ends_with('.')) {
        text.push_back('.');
    }
    return text;
}

// Returns false for any protocol but IPv4 and IPv6, and out is then left untouched. The IPv6 scope
// is the interface index, or 0 for a negative index such as AVAHI_IF_UNSPEC.
bool to_service_address(const AvahiAddress& address, AvahiIfIndex interface, ServiceAddress& out) {
    if (address.proto == AVAHI_PROTO_INET) {
        Ipv4Address v4;
        static_assert(sizeof v4.octets == sizeof address.data.ipv4.address);
        std::memcpy(v4.octets.data(), &address.data.ipv4.address, v4.octets.size());
        out = v4;
        return true;
    }
    if (address.proto == AVAHI_PROTO_INET6) {
        Ipv6Address v6;
        static_assert(sizeof v6.octets == sizeof address.data.ipv6.address);
        std::memcpy(v6.octets.data(), address.data.ipv6.address, v6.octets.size());
        v6.scope_id = interface >= 0 ? static_cast<std::uint32_t>(interface) : 0;
        out = v6;
        return true;
    }
    return false;
}

}  // namespace

BrowseSession::BrowseSession(AvahiServer* server, const AvahiPoll* poll_api, std::shared_ptr<EventChannel> channel)
    : server_(server), poll_api_(poll_api), channel_(std::move(channel)) {}

std::expected<std::unique_ptr<BrowseSession>, std::string> BrowseSession::start(AvahiServer* server,
                                                                                const AvahiPoll* poll_api,
                                                                                const BrowseTarget& target,
                                                                                std::shared_ptr<EventChannel> channel) {
    // Built with new because the constructor is private. The heap object keeps the address passed
    // to avahi as userdata valid.
    std::unique_ptr<BrowseSession> session(new BrowseSession(server, poll_api, std::move(channel)));
    // A null time leaves the reaper disarmed until retire schedules it.
    session->reaper_ =
        OwnedTimeout(poll_api->timeout_new(poll_api, nullptr, &BrowseSession::on_reap, session.get()), {poll_api});
    if (session->reaper_ == nullptr) {
        return std::unexpected(std::string("failed to create a timer on the mDNS poll loop"));
    }
    // Browses on every interface and protocol. If the reaper could not be made, this step is never
    // reached.
    session->browser_.reset(avahi_s_service_browser_new(
        server, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, target.type.c_str(), target.domain.c_str(),
        static_cast<AvahiLookupFlags>(0), &BrowseSession::on_browse, session.get()));
    if (session->browser_ == nullptr) {
        std::string text = "failed to browse for ";
        text += target.type;
        text += " in ";
        text += target.domain;
        text += ": ";
        text += avahi_strerror(avahi_server_errno(server));
        return std::unexpected(std::move(text));
    }
    return session;
}

void BrowseSession::finish_after_stop() {
    // A service still waiting for its other addresses goes out with those it
    // has, rather than being lost to the shutdown.
    std::vector<PendingService*> ready;
    for (auto& [key, service] : pending_) {
        if (!service->addresses.empty()) {
            ready.push_back(service.get());
        }
    }
    for (PendingService* service : ready) {
        deliver(*service);
    }
    // Freed as the members would be, but before the channel closes.
    retired_.clear();
    pending_.clear();
    browser_.reset();
    // Closed only after the flush above, so the queued services stay ahead of the close.
    channel_->close();
}

// Callbacks come from C: nothing may be thrown through them.

void BrowseSession::on_browse(AvahiSServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                              AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                              AvahiLookupResultFlags, void* userdata) {
    // Only AVAHI_BROWSER_NEW is acted on, so a removed instance stays in delivered_ and is not
    // reported again during this browse.
    if (event != AVAHI_BROWSER_NEW || name == nullptr || type == nullptr || domain == nullptr) {
        return;
    }
    try {
        static_cast<BrowseSession*>(userdata)->service_appeared(interface, protocol, name, type, domain);
    } catch (...) {
    }
}

void BrowseSession::on_resolve(AvahiSServiceResolver*, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                               const char*, const char*, const char*, const char*, const AvahiAddress* address,
                               std::uint16_t port, AvahiStringList*, AvahiLookupResultFlags, void* userdata) {
    // The slot is the userdata given to avahi_s_service_resolver_new; its service pointer leads
    // back to the session.
    auto& slot = *static_cast<ResolverSlot*>(userdata);
    try {
        if (event == AVAHI_RESOLVER_FOUND && address != nullptr) {
            slot.service->session->address_found(slot, interface, *address, port);
        } else if (event == AVAHI_RESOLVER_FAILURE) {
            slot.service->session->resolver_failed(slot);
        }
    } catch (...) {
    }
}

void BrowseSession::on_deadline(AvahiTimeout*, void* userdata) {
    auto& service = *static_cast<PendingService*>(userdata);
    try {
        // A service already settled by its resolvers is skipped. Otherwise it goes out with the
        // addresses it has, and resolvers still running then return early because finished is set.
        if (!service.finished && !service.addresses.empty()) {
            service.session->deliver(service);
        }
    } catch (...) {
    }
}

// Frees retired services together with their resolvers and timers, from a timeout rather than from
// inside a resolver callback.
void BrowseSession::on_reap(AvahiTimeout*, void* userdata) { static_cast<BrowseSession*>(userdata)->retired_.clear(); }

void BrowseSession::service_appeared(AvahiIfIndex interface, AvahiProtocol protocol, const char* name, const char* type,
                                     const char* domain) {
    std::string key = merge_key(name, type, domain);
    if (delivered_.contains(key)) {
        return;
    }
    // Creates the entry on first sight. A service retired without delivery left pending_, so a
    // later sighting starts it afresh.
    auto& owner = pending_[key];
    if (!owner) {
        owner = std::make_unique<PendingService>();
        owner->session = this;
        owner->key = std::move(key);
        owner->name = name;
        owner->type = type;
        owner->domain = domain;
    }
    // A raw pointer: a resolver callback may retire the service, which moves
    // its owner out of pending_ but keeps the object until the reaper runs.
    PendingService* service = owner.get();
    const std::pair where{interface, protocol};
    // A repeat report for the same interface and protocol starts no further resolvers.
    if (std::ranges::find(service->resolving_on, where) != service->resolving_on.end()) {
        return;
    }
    service->resolving_on.push_back(where);
    // The resolver yields one address per family; one per family gathers
    // both for a dual-stack host.
    for (const AvahiProtocol family : {AVAHI_PROTO_INET, AVAHI_PROTO_INET6}) {
        // Slots accumulate across pairs, so a service waits for the resolvers of every pair seen
        // so far.
        auto& slot = service->slots.emplace_back(std::make_unique<ResolverSlot>(ResolverSlot{service}));
        ResolverSlot* raw = slot.get();
        raw->resolver.reset(avahi_s_service_resolver_new(server_, interface, protocol, service->name.c_str(),
                                                         service->type.c_str(), service->domain.c_str(), family,
                                                         AVAHI_LOOKUP_NO_TXT, &BrowseSession::on_resolve, raw));
        // A resolver that could not be created counts as answered, so settling never waits on it.
        if (raw->resolver == nullptr) {
            raw->answered = true;
        }
    }
    // When creating every resolver failed, all slots are already answered and the service is
    // retired here with no addresses.
    if (!service->finished) {
        settle_if_complete(*service);
    }
}

void BrowseSession::address_found(ResolverSlot& slot, AvahiIfIndex interface, const AvahiAddress& address,
                                  std::uint16_t port) {
    PendingService& service = *slot.service;
    if (service.finished) {
        return;
    }
    // Only slots that answer before the service finishes are marked, which is harmless because a
    // finished service is never settled again.
    slot.answered = true;
    ServiceAddress converted;
    if (to_service_address(address, interface, converted)) {
        // The first resolver to report decides the port; later ones only add addresses.
        if (!service.has_port) {
            service.port = port;
            service.has_port = true;
        }
        // Two resolvers can report the same address, and only the first copy is kept.
        if (std::ranges::find(service.addresses, converted) == service.addresses.end()) {
            service.addresses.push_back(converted);
        }
    }
    // Armed once, at the first address, for extra_address_wait (50 ms) from now.
    if (service.deadline == nullptr && !service.addresses.empty()) {
        timeval when{};
        avahi_elapse_time(&when, static_cast<unsigned>(extra_address_wait.count()), 0);
        service.deadline =
            OwnedTimeout(poll_api_->timeout_new(poll_api_, &when, &BrowseSession::on_deadline, &service), {poll_api_});
        if (service.deadline == nullptr) {
            // Without a timer there is no waiting for more.
            deliver(service);
            return;
        }
    }
    settle_if_complete(service);
}

void BrowseSession::resolver_failed(ResolverSlot& slot) {
    PendingService& service = *slot.service;
    if (service.finished) {
        return;
    }
    slot.answered = true;
    settle_if_complete(service);
}

void BrowseSession::settle_if_complete(PendingService& service) {
    // For example, one pair with its IPv4 slot answered and its IPv6 slot still waiting keeps the
    // service pending.
    const bool all_answered = std::ranges::all_of(service.slots, [](const auto& slot) { return slot->answered; });
    if (!all_answered) {
        return;
    }
    if (!service.addresses.empty()) {
        deliver(service);
    } else {
        // Left undelivered, so the instance may be tried again if it reappears.
        retire(service);
    }
}

void BrowseSession::deliver(PendingService& service) {
    ResolvedService resolved;
    resolved.fullname = full_name(service.name, service.type, service.domain);
    resolved.addresses = service.addresses;
    resolved.port = service.port;
    channel_->push(std::move(resolved));
    // Recorded so later sightings of the same key on other interfaces are ignored by
    // service_appeared.
    delivered_.insert(service.key);
    retire(service);
}

void BrowseSession::retire(PendingService& service) {
    service.finished = true;
    // The node is empty when the service already left pending_; the object itself then stays
    // wherever it already is.
    auto node = pending_.extract(service.key);
    if (!node.empty()) {
        retired_.push_back(std::move(node.mapped()));
    }
    timeval now{};
    avahi_elapse_time(&now, 0, 0);
    // Schedules the reaper for now; retiring several services before it runs only reschedules the
    // same timer.
    poll_api_->timeout_update(reaper_.get(), &now);
}

}  // namespace qx_sdk_client::mdns
