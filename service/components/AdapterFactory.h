#pragma once
// The service's adapters: up to three, owned here, kept in the order they
// were added (pipe, history, cloud), which is the order every provider update
// reaches them.

#include "common/state/StateAdapter.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace Cartivo {

class AdapterFactory {
public:
    static constexpr std::size_t MaxAdapters = 3;

    AdapterFactory() = default;
    // Destroys every adapter.
    ~AdapterFactory();
    AdapterFactory(const AdapterFactory&) = delete;
    AdapterFactory& operator=(const AdapterFactory&) = delete;

    // Takes ownership. Throws std::length_error when three adapters are
    // already there and std::invalid_argument for a null adapter.
    void add(std::unique_ptr<StateAdapter> adapter);

    // The first adapter of the kind, or null.
    StateAdapter* find(int kind) const;
    // The first adapter of the kind when it also offers the role interface.
    template <typename Role>
    Role* findRole(int kind) const
    {
        return dynamic_cast<Role*>(find(kind));
    }

    std::size_t count() const { return m_adapters.size(); }
    StateAdapter& at(std::size_t index) const { return *m_adapters.at(index); }

    // Stops what the adapters run: the pipe adapter's server (kind 0) and the
    // history adapter's file (kind 1). Exceptions are logged, never passed on.
    void StopAll();

private:
    std::vector<std::unique_ptr<StateAdapter>> m_adapters;
};

} // namespace Cartivo
