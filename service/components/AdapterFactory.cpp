/*
 * Owns the service's adapters as unique_ptrs in a vector capped at MaxAdapters. add rejects a null
 * adapter and any beyond the cap. find returns the first adapter of a kind by linear search.
 * StopAll reaches the pipe and history adapters through their role interfaces.
 */
#include "service/components/AdapterFactory.h"

#include "common/log/Log.h"
#include "service/components/ServiceComponents.h"

#include <stdexcept>

namespace Cartivo {

AdapterFactory::~AdapterFactory() = default;

void AdapterFactory::add(std::unique_ptr<StateAdapter> adapter)
{
    if (!adapter)
        throw std::invalid_argument("A null adapter cannot be added.");
    if (m_adapters.size() >= MaxAdapters)
        throw std::length_error("The adapter factory already holds three adapters.");
    m_adapters.push_back(std::move(adapter));
}

StateAdapter* AdapterFactory::find(int kind) const
{
    for (const auto& adapter : m_adapters)
        if (adapter->adapterKind() == kind)
            return adapter.get();
    return nullptr;
}

void AdapterFactory::StopAll()
{
    // Kind 2 is not handled here; its sending thread ends in its destructor.
    for (const auto& adapter : m_adapters) {
        try {
            if (adapter->adapterKind() == StateAdapter::StateServiceKind) {
                // An adapter of this kind without the role interface makes dynamic_cast give null,
                // and it is skipped silently.
                if (auto* pipe = dynamic_cast<Service::PipeAdapterControl*>(adapter.get()))
                    pipe->StopPipeServer();
            } else if (adapter->adapterKind() == StateAdapter::HistoryKind) {
                if (auto* history = dynamic_cast<Service::HistoryAdapterControl*>(adapter.get()))
                    history->Close();
            }
        } catch (const std::exception& e) {
            // A failure is only logged, so the remaining adapters are still stopped.
            LogWarning(std::string("Error while stopping an adapter: ") + e.what());
        }
    }
}

} // namespace Cartivo
