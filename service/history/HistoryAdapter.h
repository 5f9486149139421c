#pragma once
// The history adapter (kind 1): every update of the Power provider becomes one
// line of the history file (common/history/HistoryFile.h). Other providers
// are ignored. It owns its HistoryFile, trims it once when built, opens it
// lazily on the first reading and keeps it open between readings.
//
// stateUpdated runs on the power monitoring thread; Relocate (through file())
// on the control thread. The file's own lock keeps them apart.

#include "common/history/HistoryFile.h"
#include "common/state/StateAdapter.h"

#include <memory>
#include <string>

namespace Cartivo {

class HistoryAdapter : public StateAdapter {
public:
    // Builds the file on the HistoryFilePath setting and trims it (forced).
    explicit HistoryAdapter(const Platform::Clock& clock = Platform::Clock::system(),
                            Platform::Fs::FileSystem& fs = Platform::Fs::fileSystem());
    ~HistoryAdapter() override;
    HistoryAdapter(const HistoryAdapter&) = delete;
    HistoryAdapter& operator=(const HistoryAdapter&) = delete;

    // Appends one line for a Power provider: trims when due, opens the file
    // when it is not open, writes the header first into an empty file.
    void stateUpdated(StateProvider& provider) override;
    int adapterKind() const override { return HistoryKind; }

    HistoryFile& file() { return *m_file; }

    // The two header lines and the data line for `power`, with the columns
    // HistoryLogLevel asks for (the two detailed ones when it is above 0).
    // The header's first line comes from the CartConfiguration and
    // Configuration providers.
    static std::string headerFor(const StateProvider& power, int historyLogLevel);
    static std::string lineFor(const StateProvider& power, int historyLogLevel);

private:
    std::unique_ptr<HistoryFile> m_file;
};

} // namespace Cartivo
