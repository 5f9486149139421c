#pragma once
// The history adapter as the service host uses it: HistoryAdapter plus the
// host's HistoryAdapterControl, so the host can open the file at start-up
// (step 15, closing it again when that fails), let it follow a changed path
// on control code 130 (Relocate through the first adapter of kind 1) and
// close it when the adapter factory stops all adapters.
//
// The power-monitoring work opens and closes it when the power module comes
// and goes: OpenHistoryOnConnect / CloseHistoryOnDisconnect below, each a
// no-op when LogToLocal left the service without a history adapter.

#include "service/history/HistoryAdapter.h"
#include "service/components/AdapterFactory.h"
#include "service/components/ServiceComponents.h"

#include <memory>

namespace Cartivo::Service {

class ServiceHistoryAdapter final : public HistoryAdapter, public HistoryAdapterControl {
public:
    explicit ServiceHistoryAdapter(const Platform::Clock& clock = Platform::Clock::system(),
                                   Platform::Fs::FileSystem& fs = Platform::Fs::fileSystem())
        : HistoryAdapter(clock, fs)
    {
    }

    bool Open() override { return openFile(); }
    void Close() override { closeFile(); }
    void Relocate() override { file().Relocate(); }
};

// For ServiceComponents::makeHistoryAdapter.
std::unique_ptr<StateAdapter> makeServiceHistoryAdapter();

// Power module connected: open the history file, and close it again when
// that fails.
inline void OpenHistoryOnConnect(const AdapterFactory& adapters)
{
    if (auto* history = adapters.findRole<HistoryAdapterControl>(StateAdapter::HistoryKind)) {
        if (!history->Open())
            history->Close();
    }
}

// Power module disconnected: close the history file.
inline void CloseHistoryOnDisconnect(const AdapterFactory& adapters)
{
    if (auto* history = adapters.findRole<HistoryAdapterControl>(StateAdapter::HistoryKind))
        history->Close();
}

} // namespace Cartivo::Service
