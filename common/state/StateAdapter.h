#pragma once
// The contract of the service's three adapters: the pipe adapter (kind 0),
// the history adapter (kind 1) and the cloud adapter (kind 2). Adapters are
// owned by the service's adapter factory and called only on the service's
// threads, which hand them a provider to read on the calling thread.

#include "common/state/StateProvider.h"

namespace Cartivo {

class StateAdapter {
public:
    enum Kind : int {
        StateServiceKind = 0, // pipe broadcast
        HistoryKind = 1,      // history file
        HTTPSKind = 2,        // cloud
    };

    virtual ~StateAdapter() = default;
    // Takes the provider's current values (the provider is borrowed for the
    // duration of the call only).
    virtual void stateUpdated(StateProvider& provider) = 0;
    // 0 for the pipe adapter, 1 for the history adapter, 2 for the cloud adapter.
    virtual int adapterKind() const = 0;
};

} // namespace Cartivo
