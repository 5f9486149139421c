/*
 * Builds a provider's descriptor and parameters from a description table and keeps its set of
 * update listeners. The constructor copies the table into m_descriptor and then creates one
 * Parameter per copied description, in table order. Parameters are found by index, with a bounds
 * check, or by key, with a linear scan. Both the notify path and the destructor call listeners
 * from a snapshot of the set, re-checking membership before each call.
 */
#include "common/state/StateProvider.h"

#include <stdexcept>
#include <string>
#include <utility>

CartivoStateDescriptor::CartivoStateDescriptor(std::span<const Cartivo::ParameterDescription> table)
    : m_descriptions(table.begin(), table.end())
{
}

CartivoStateDescriptor::~CartivoStateDescriptor() = default;

namespace Cartivo {

StateProvider::StateProvider(ProviderType type, std::span<const ParameterDescription> table)
    : m_type(type), m_descriptor(table)
{
    // One allocation up front, so the emplace loop never reallocates the vector.
    m_parameters.reserve(m_descriptor.size());
    for (const ParameterDescription& description : m_descriptor)
        m_parameters.emplace_back(description);
}

StateProvider::~StateProvider()
{
    // Copy first: a listener may unregister itself while being told.
    const auto listeners = m_listeners;
    for (UpdateListener* listener : listeners) {
        // Skips a listener that an earlier listener's providerDestroyed call unregistered.
        if (m_listeners.contains(listener))
            listener->providerDestroyed(*this);
    }
}

Parameter& StateProvider::parameter(int index)
{
    // Delegates to the const overload so the bounds check lives in one place; the const_cast is
    // sound because *this is non-const here.
    return const_cast<Parameter&>(std::as_const(*this).parameter(index));
}

const Parameter& StateProvider::parameter(int index) const
{
    // With 5 parameters, indices 0 to 4 pass, and -1 or 5 throws.
    if (index < 0 || index >= parameterCount())
        throw std::out_of_range("The provided state provider parameter index (" + std::to_string(index)
                                + ") is out of range.");
    return m_parameters[static_cast<std::size_t>(index)];
}

std::optional<int> StateProvider::indexOf(std::string_view key) const noexcept
{
    for (std::size_t i = 0; i < m_parameters.size(); ++i) {
        // The first match wins, so with duplicate keys the lowest index is returned.
        if (m_parameters[i].description().keyView() == key)
            return static_cast<int>(i);
    }
    return std::nullopt;
}

void StateProvider::addUpdateListener(UpdateListener* listener)
{
    // insert reports false in .second when the pointer is already in the set.
    if (!m_listeners.insert(listener).second)
        throw std::runtime_error("The listener was already in the list of state provider update listeners.");
}

void StateProvider::removeUpdateListener(UpdateListener* listener)
{
    // erase returns the number of removed elements, 0 for an unknown listener.
    if (m_listeners.erase(listener) == 0)
        throw std::runtime_error("The listener was not in the list of state provider update listeners.");
}

void StateProvider::notifyUpdateListeners()
{
    // Walk a copy so a listener may register or unregister listeners from
    // within the call; one unregistered meanwhile is no longer called.
    const auto listeners = m_listeners;
    for (UpdateListener* listener : listeners) {
        if (m_listeners.contains(listener))
            listener->providerUpdated(*this);
    }
}

} // namespace Cartivo
