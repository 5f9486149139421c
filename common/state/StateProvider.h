#pragma once
// A state provider: a fixed, ordered set of parameters that together describe
// one aspect of the cart (see Providers.h for the seven of them). Its
// parameters, their order and their descriptions never change after
// construction; only the values do.
//
// Providers carry no lock: whoever writes a provider and whoever reads it
// must agree on the thread (see the service's power lock and the
// application's pipe thread).

#include "common/state/Parameter.h"
#include "common/state/ParameterDescription.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

// The provider's own copy of its description table, in table order.
class CartivoStateDescriptor {
public:
    explicit CartivoStateDescriptor(std::span<const Cartivo::ParameterDescription> table);
    virtual ~CartivoStateDescriptor();

    CartivoStateDescriptor(const CartivoStateDescriptor&) = default;
    CartivoStateDescriptor& operator=(const CartivoStateDescriptor&) = default;

    std::size_t size() const noexcept { return m_descriptions.size(); }
    // The description at `index`; throws std::out_of_range past the end.
    const Cartivo::ParameterDescription& at(std::size_t index) const { return m_descriptions.at(index); }
    auto begin() const noexcept { return m_descriptions.begin(); }
    auto end() const noexcept { return m_descriptions.end(); }

private:
    std::vector<Cartivo::ParameterDescription> m_descriptions;
};

namespace Cartivo {

// Type ids of the seven providers (0 is no provider).
enum class ProviderType : std::int32_t {
    None = 0,
    CartConfiguration = 1,
    Configuration = 2,
    NetworkStatus = 3,
    Power = 4,
    DrawerEvent = 5,
    DrawerStatus6 = 6,
    DrawerStatus15 = 7,
};

class StateProvider {
public:
    // Told about changes of a provider. Listeners are not owned by the
    // provider; a listener must remove itself before it is destroyed, or
    // outlive the provider.
    class UpdateListener {
    public:
        virtual ~UpdateListener() = default;
        // The provider's values were replaced (called by notifyUpdateListeners).
        virtual void providerUpdated(StateProvider& provider) = 0;
        // The provider is being destroyed while this listener is registered;
        // called exactly once, after which the listener must not touch it.
        virtual void providerDestroyed(StateProvider& provider) = 0;
    };

    // Copies `table` into the provider's descriptor and creates one parameter
    // per description, in order, each with a new value cell of the
    // description's kind.
    StateProvider(ProviderType type, std::span<const ParameterDescription> table);
    // Tells every registered listener providerDestroyed, then frees
    // everything the provider owns.
    virtual ~StateProvider();

    // Providers exist once per process and are never copied or moved (their
    // parameters point into their own descriptor).
    StateProvider(const StateProvider&) = delete;
    StateProvider& operator=(const StateProvider&) = delete;

    ProviderType type() const noexcept { return m_type; }
    int parameterCount() const noexcept { return static_cast<int>(m_parameters.size()); }

    // The parameter at `index`. An index below 0 or at or beyond the count
    // throws std::out_of_range "The provided state provider parameter index
    // (<index>) is out of range."
    Parameter& parameter(int index);
    const Parameter& parameter(int index) const;

    const CartivoStateDescriptor& descriptor() const noexcept { return m_descriptor; }

    // Index of the parameter with this key (exact, case-sensitive match), or
    // nullopt.
    std::optional<int> indexOf(std::string_view key) const noexcept;

    // Registers a listener (not owned). Throws std::runtime_error "The
    // listener was already in the list of state provider update listeners."
    // when it is already registered.
    void addUpdateListener(UpdateListener* listener);
    // Unregisters a listener. Throws std::runtime_error "The listener was not
    // in the list of state provider update listeners." when it is not registered.
    void removeUpdateListener(UpdateListener* listener);
    // Calls providerUpdated(*this) on every registered listener, in the order
    // of their addresses. Listeners may register or unregister listeners
    // from within the call; a listener added meanwhile is called next time,
    // one removed meanwhile is not called any more.
    void notifyUpdateListeners();

private:
    ProviderType m_type;
    std::vector<Parameter> m_parameters;
    CartivoStateDescriptor m_descriptor;
    std::set<UpdateListener*, std::less<>> m_listeners;
};

} // namespace Cartivo
