/*
 * Creates an empty FakeRegistry, hands its ownership to the process registry slot, and returns a
 * reference to it.
 */
#include "support/FakeRegistry.h"

#include <memory>

namespace Cartivo::Test {

FakeRegistry& installFreshRegistry()
{
    auto fresh = std::make_unique<FakeRegistry>();
    FakeRegistry& registry = *fresh;
    Platform::installRegistry(std::move(fresh));
    return registry;
}

} // namespace Cartivo::Test
