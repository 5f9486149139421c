#pragma once
// What the service's components need of the running service: its events, the
// power lock, the adapters, the providers, the cart logic, the intervals and
// the way to stop it. The service object (service/host/Service.h) is the one
// implementation; worker bodies and the power-module operations receive it as
// this interface, so nothing outside the host depends on the host.

#include "common/state/StateProvider.h"
#include "platform/sync/Event.h"

#include <mutex>

namespace Cartivo {
class AdapterFactory;
}

namespace Cartivo::Service {

class CartLogic;
class CloudClient;
struct ServiceIntervals;

class ServiceContext {
public:
    virtual ~ServiceContext() = default;

    // The manual-reset event that ends every worker thread.
    virtual Platform::Event& stopEvent() = 0;
    // Set when a power module arrives or is removed; the monitoring thread
    // resets them.
    virtual Platform::Event& powerModuleArrivedEvent() = 0;
    virtual Platform::Event& powerModuleRemovedEvent() = 0;
    // Serialises the power poll with its battery logic and the PIN exchange
    // with the drawer controller.
    virtual std::recursive_mutex& powerLock() = 0;
    // The adapters in factory order (pipe, history, cloud).
    virtual AdapterFactory& adapters() = 0;
    virtual StateProvider& cartConfiguration() = 0;
    virtual StateProvider& configuration() = 0;
    virtual StateProvider& networkStatus() = 0;
    virtual StateProvider& power() = 0;
    // Null when not built into this service.
    virtual CartLogic* cartLogic() = 0;
    virtual CloudClient* cloudClient() = 0;
    // The current intervals; the cloud replaces them after each
    // configuration exchange.
    virtual ServiceIntervals& intervals() = 0;
    // Hands the provider to every adapter in factory order; an adapter's
    // exception is logged and the next adapter still runs.
    virtual void NotifyAdapters(StateProvider& provider) = 0;
    // A fatal error in a worker thread: the whole service stops.
    virtual void SignalStop() = 0;
};

} // namespace Cartivo::Service
