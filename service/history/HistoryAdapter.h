#pragma once
// The history adapter (kind 1): every update of the Power provider becomes one
// line of the history file (common/history/HistoryFile.h). Other providers
// are ignored. It owns its HistoryFile; when built it finishes or undoes a
// move a crash cut short (HistoryFile::FinishInterruptedMove) and trims the
// file once; it opens it lazily on the first reading and keeps it open
// between readings.
//
// A trim (the forced one of construction, and whenever one is due) runs on a
// thread of its own: a year of history takes seconds to rewrite, and neither
// the start nor a poll may wait for that. The forced trim starts with the
// first reading (or awaitTrim), so the start sequence up to the first poll
// does not share the machine with it. Until the trim has run, readings (and
// the host's opens and closes) are held in order and carried out right after
// it, so every line lands after the lines the trim kept. Destruction asks a
// running trim to stop (the file is then left as it was) and carries out
// what was held; without a reading the forced trim stays due.
//
// stateUpdated runs on the power monitoring thread; Relocate (through file())
// on the control thread. The file's own lock keeps them apart.

#include "common/history/HistoryFile.h"
#include "common/state/StateAdapter.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Cartivo {

class HistoryAdapter : public StateAdapter {
public:
    // Builds the file on the HistoryFilePath setting; the forced trim runs
    // from the first reading on.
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

    // Starts the forced trim if no reading has yet; waits until no trim
    // runs and what was held during it is written.
    void awaitTrim();

    // The two header lines and the data line for `power`, with the columns
    // HistoryLogLevel asks for (the two detailed ones when it is above 0).
    // The header's first line comes from the CartConfiguration and
    // Configuration providers.
    static std::string headerFor(const StateProvider& power, int historyLogLevel);
    static std::string lineFor(const StateProvider& power, int historyLogLevel);

protected:
    // The host's open and close of the file, held while a trim runs. Open
    // reports success when it is held (the trim reopens the file itself).
    bool openFile();
    void closeFile();

private:
    struct Held {
        enum class Action { Write, Open, Close } action;
        std::string row;
        std::string header;
    };
    // Whether what `make` gives was queued behind a running or pending trim;
    // `make` runs only then. A `reading` starts a due trim first, and the
    // pending forced trim after it is queued.
    bool holdDuringTrim(const std::function<Held()>& make, bool reading);
    void startTrim(bool forced);
    void trimThenCatchUp(std::stop_token stop, bool forced);
    void carryOut(const Held& held);
    void writeNow(const std::string& row, const std::function<std::string()>& header);

    std::unique_ptr<HistoryFile> m_file;
    std::mutex m_heldLock;
    std::condition_variable m_trimEnded;
    bool m_trimming = false;          // a trim runs or is pending: hold
    bool m_forcedTrimPending = false; // construction's trim, not started yet
    std::deque<Held> m_held;
    std::jthread m_trimmer; // last member: stopped and joined first
};

} // namespace Cartivo
