/*
 * Builds a new ServiceHistoryAdapter for the host, owned by the caller as a StateAdapter.
 */
#include "service/history/ServiceHistoryAdapter.h"

namespace Cartivo::Service {

std::unique_ptr<StateAdapter> makeServiceHistoryAdapter()
{
    return std::make_unique<ServiceHistoryAdapter>();
}

} // namespace Cartivo::Service
