#include "service/history/HistoryAdapter.h"

#include "common/history/HistoryFormat.h"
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
    m_file->Trim(true);
}

HistoryAdapter::~HistoryAdapter() = default;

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
    m_file->Trim(false);
    if (!m_file->IsOpen()) {
        m_file->Open();
        if (!m_file->IsOpen())
            return;
    }
    m_file->Write(lineFor(provider, historyLogLevel), headerFor(provider, historyLogLevel));
}

} // namespace Cartivo
