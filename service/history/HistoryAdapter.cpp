#include "service/history/HistoryAdapter.h"

#include "common/history/HistoryFormat.h"
#include "common/log/Log.h"
#include "common/settings/Settings.h"
#include "common/state/Providers.h"

#include <vector>

namespace Cartivo {

namespace {

bool wanted(const History::Column& column, int historyLogLevel)
{
    return !column.detailedOnly || historyLogLevel > 0;
}

} // namespace

HistoryAdapter::HistoryAdapter(const Platform::Clock& clock, Platform::Fs::FileSystem& fs)
    : m_file(std::make_unique<HistoryFile>(ConfigIndex::HistoryFilePath, clock, fs))
{
    // Before anything opens the file: a move a crash cut short is finished
    // or undone, so the history in use is the whole one.
    m_file->FinishInterruptedMove();
    // The forced trim waits for the first reading: a start whose history is
    // due a trim reaches the pipe and hands out its first poll before a
    // rewrite of the file takes a core. Opens and closes are held meanwhile,
    // as during the trim.
    std::lock_guard lock(m_heldLock);
    m_trimming = true;
    m_forcedTrimPending = true;
}

HistoryAdapter::~HistoryAdapter()
{
    std::deque<Held> held;
    {
        std::lock_guard lock(m_heldLock);
        if (m_forcedTrimPending) {
            // No reading came: the trim stays due for the next start.
            m_forcedTrimPending = false;
            m_trimming = false;
            held.swap(m_held);
        }
    }
    for (const Held& next : held) {
        try {
            carryOut(next);
        } catch (const std::exception& e) {
            LogError(std::string("Error writing to history file: ") + e.what());
        }
    }
    if (m_trimmer.joinable()) {
        m_trimmer.request_stop();
        m_trimmer.join();
    }
}

// Called with m_heldLock held and no trim running.
void HistoryAdapter::startTrim(bool forced)
{
    if (m_trimmer.joinable())
        m_trimmer.join(); // finished: it cleared m_trimming before ending
    m_trimming = true;
    m_forcedTrimPending = false;
    m_trimmer = std::jthread([this, forced](std::stop_token stop) { trimThenCatchUp(stop, forced); });
}

void HistoryAdapter::trimThenCatchUp(std::stop_token stop, bool forced)
{
    // The file logs its own failures; whatever else goes wrong must not end
    // the catching up, or the history would stop for good.
    try {
        m_file->Trim(forced, stop);
    } catch (const std::exception& e) {
        LogError(std::string("Could not trim history file: ") + e.what());
    }
    for (;;) {
        Held next;
        {
            std::lock_guard lock(m_heldLock);
            if (m_held.empty()) {
                m_trimming = false;
                m_trimEnded.notify_all();
                return;
            }
            next = std::move(m_held.front());
            m_held.pop_front();
        }
        try {
            carryOut(next);
        } catch (const std::exception& e) {
            LogError(std::string("Error writing to history file: ") + e.what());
        }
    }
}

bool HistoryAdapter::holdDuringTrim(const std::function<Held()>& make, bool reading)
{
    std::lock_guard lock(m_heldLock);
    if (!m_trimming && reading && m_file->TrimDue())
        startTrim(false);
    if (!m_trimming)
        return false;
    m_held.push_back(make());
    if (reading && m_forcedTrimPending)
        startTrim(true);
    return true;
}

void HistoryAdapter::carryOut(const Held& held)
{
    switch (held.action) {
    case Held::Action::Write:
        writeNow(held.row, [&held] { return held.header; });
        break;
    case Held::Action::Open:
        if (m_file->Open() != 0)
            m_file->Close();
        break;
    case Held::Action::Close:
        m_file->Close();
        break;
    }
}

void HistoryAdapter::writeNow(const std::string& row, const std::function<std::string()>& header)
{
    if (!m_file->IsOpen()) {
        m_file->Open();
        if (!m_file->IsOpen())
            return;
    }
    m_file->Write(row, header);
}

void HistoryAdapter::awaitTrim()
{
    std::unique_lock lock(m_heldLock);
    if (m_forcedTrimPending)
        startTrim(true);
    m_trimEnded.wait(lock, [this] { return !m_trimming; });
}

bool HistoryAdapter::openFile()
{
    if (holdDuringTrim([] { return Held{Held::Action::Open, {}, {}}; }, false))
        return true;
    return m_file->Open() == 0;
}

void HistoryAdapter::closeFile()
{
    if (!holdDuringTrim([] { return Held{Held::Action::Close, {}, {}}; }, false))
        m_file->Close();
}

std::string HistoryAdapter::headerFor(const StateProvider& power, int historyLogLevel)
{
    std::vector<std::string> names;
    for (const auto& column : History::columns()) {
        if (wanted(column, historyLogLevel))
            names.push_back(power.parameter(column.powerIndex).description().displayName());
    }
    const auto& cart = cartConfigurationProvider();
    return History::headerText(configurationProvider().parameter(ConfigurationIndex::CartName).value().text(),
                               cart.parameter(CartConfigurationIndex::MachineName).value().text(),
                               cart.parameter(CartConfigurationIndex::PowerModuleFirmwareVersion).value().text(),
                               names);
}

std::string HistoryAdapter::lineFor(const StateProvider& power, int historyLogLevel)
{
    std::vector<std::string> values;
    for (const auto& column : History::columns()) {
        if (wanted(column, historyLogLevel))
            values.push_back(History::formatValue(power.parameter(column.powerIndex).value()));
    }
    const auto stamp = History::formatTimeStamp(power.parameter(PowerIndex::TSTMP).value().asInt32(),
                                                power.parameter(PowerIndex::TOFFS).value().asInt32());
    return History::lineText(stamp, values);
}

void HistoryAdapter::stateUpdated(StateProvider& provider)
{
    const int historyLogLevel = configParameter(ConfigIndex::HistoryLogLevel).value().asInt32();
    if (provider.type() != ProviderType::Power)
        return;
    std::string row = lineFor(provider, historyLogLevel);
    // The header is made only for an empty file (or when the line is held:
    // the file may be empty by the time it is written).
    const auto header = [&provider, historyLogLevel] { return headerFor(provider, historyLogLevel); };
    if (!holdDuringTrim([&] { return Held{Held::Action::Write, row, header()}; }, true))
        writeNow(row, header);
}

} // namespace Cartivo
