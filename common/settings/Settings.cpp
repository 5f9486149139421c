/*
 * Keeps the process's table of settings, built on first use from configTable rows and read once
 * from the registry, and implements reading, defaulting, writing and logging of each setting.
 * readSettingTraced does the reading: the policy location first, then the setting's own key, then
 * the computer name for CartID, then the row's default, optionally recording each registry lookup.
 * Log lines are formatted by value kind, with secrets masked and control characters escaped. A
 * change line is produced only when the value differs from a fresh read of the registry.
 */
#include "common/settings/Settings.h"
#include "common/settings/SettingRead.h"

#include "common/log/Log.h"
#include "platform/identity/Identity.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <new>
#include <stdexcept>

namespace Cartivo {

namespace {

using Platform::RegistryRoot;
using Platform::RegistryType;
using Platform::RegistryValue;

// Reads use a zeroed buffer of this size, so a value shorter than its
// destination leaves zeros behind it.
constexpr std::size_t ReadBufferSize = 1024;

constexpr std::string_view DashedLine = "---------------------------------------";
constexpr std::string_view DumpTitle = "The current Cartivo configuration is:";

// ConfigHive::None leaves the switch and yields an empty root, so the setting has no root for that
// location.
ConfigParameter::Root rootOf(ConfigHive hive)
{
    switch (hive) {
    case ConfigHive::Machine:
        return RegistryRoot::LocalMachine;
    case ConfigHive::User:
        return RegistryRoot::CurrentUser;
    case ConfigHive::None:
        break;
    }
    return std::nullopt;
}

// The sub-key is appended with no separator added, so it must carry its own leading backslash;
// None gives an empty path to match its empty root.
std::string fullKeyPath(std::string_view base, const ConfigLocation& location)
{
    if (location.hive == ConfigHive::None)
        return {};
    return std::string(base) + std::string(location.subKey);
}

// The policy location is built under PolicyBaseKey and the setting's own location under
// OwnBaseKey.
std::unique_ptr<ConfigParameter> buildSetting(const ConfigRow& row)
{
    return std::make_unique<ConfigParameter>(row.name, row.kind, rootOf(row.policy.hive),
                                             fullKeyPath(PolicyBaseKey, row.policy), rootOf(row.own.hive),
                                             fullKeyPath(OwnBaseKey, row.own), std::string(row.valueName));
}

// Owns one ConfigParameter per configTable row, in row order, held through unique_ptr so the
// references returned by configParameter keep pointing at the same object while the vector exists.
class SettingsTable {
public:
    SettingsTable()
    {
        const auto rows = configTable();
        m_settings.reserve(rows.size());
        for (const ConfigRow& row : rows)
            m_settings.push_back(buildSetting(row));
        // Every setting is built before any is read, and each is read exactly once here; later
        // rereads go through readAllFromRegistry.
        for (auto& setting : m_settings)
            readFromRegistry(*setting);
    }

    ConfigParameter& at(int index) { return *m_settings[static_cast<std::size_t>(index)]; }

private:
    std::vector<std::unique_ptr<ConfigParameter>> m_settings;
};

// A function-local static, so the table is built and read on the first configParameter call, and
// C++ runs that initialization only once even under concurrent first calls.
SettingsTable& table()
{
    static SettingsTable instance;
    return instance;
}

// Valid indices run from 0 to ConfigParameterCount - 1; for example -1 or ConfigParameterCount
// throws out_of_range with the index in the message.
void checkIndex(int index)
{
    if (index < 0 || index >= ConfigParameterCount)
        throw std::out_of_range("The provided config parameter index (" + std::to_string(index)
                                + ") is out of range.");
}

// A setting with no row of its name counts as not secret.
bool isSecret(const ConfigParameter& setting)
{
    const ConfigRow* row = configRowByName(setting.name());
    return row && row->secret;
}

// Stores what a successful read fetched, as the registry delivered it.
// Returns false (after logging) when a Bytes array cannot be allocated.
bool storeRead(ConfigParameter& setting, const RegistryValue& stored)
{
    ParameterValue& value = setting.value();
    if (value.kind() == ValueKind::Bytes) {
        try {
            value.assign(stored.data.data(), static_cast<std::int32_t>(stored.data.size()));
        } catch (const std::bad_alloc&) {
            LogError("RegReadValue: error while reading value " + setting.keyPath() + "/" + setting.valueName()
                     + " (value type is " + std::to_string(static_cast<std::uint32_t>(stored.type)) + ")");
            return false;
        }
        return true;
    }
    std::array<std::uint8_t, ReadBufferSize> buffer{};
    std::memcpy(buffer.data(), stored.data.data(), std::min(stored.data.size(), buffer.size()));
    value.assign(buffer.data(), 0);
    return true;
}

// Log texts show control characters as \xNN, so a stored value can neither
// break a log line nor forge another one.
std::string printable(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

// Fixed notation with two decimals, so 3.14159 gives "3.14"; 400 characters hold even the largest
// double written out in full.
std::string twoDecimals(double value)
{
    std::array<char, 400> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 2);
    return std::string(buffer.data(), result.ptr);
}

// The kinds for which configValueText produces a text; for any other kind a change line is skipped
// before the registry is read.
bool isLoggedKind(ValueKind kind)
{
    return kind == ValueKind::Double || kind == ValueKind::Long || kind == ValueKind::String
           || kind == ValueKind::Bool || kind == ValueKind::Time;
}

// The line of a setting; `changed` picks the "changed to" form.
std::optional<std::string> settingLine(const ConfigParameter& setting, bool changed)
{
    const auto shown = configValueText(setting);
    if (!shown)
        return std::nullopt;
    const std::string name(setting.name());
    const std::string separator = changed ? " changed to: " : ": ";
    // Texts have their own form, with a colon after "Parameter".
    if (setting.kind() == ValueKind::String)
        return "Parameter: " + name + separator + *shown;
    return "Parameter " + name + separator + *shown;
}

// Compares by the first value's kind; Double and Time compare raw bytes, so 0.0 and -0.0 differ,
// and None always counts as the same.
bool sameValue(const ParameterValue& a, const ParameterValue& b)
{
    switch (a.kind()) {
    case ValueKind::String:
        return a.text() == b.text();
    case ValueKind::Double:
    case ValueKind::Time:
        return std::memcmp(a.storage().data(), b.storage().data(), 8) == 0;
    case ValueKind::Long:
    case ValueKind::Bool:
    case ValueKind::Seconds:
        return std::memcmp(a.storage().data(), b.storage().data(), 4) == 0;
    case ValueKind::UShort:
        return a.asUShort() == b.asUShort();
    case ValueKind::Bytes:
        return std::equal(a.bytes().begin(), a.bytes().end(), b.bytes().begin(), b.bytes().end());
    case ValueKind::None:
        break;
    }
    return true;
}

} // namespace

// Bool shows YES only for a stored 1, so 2 shows NO; Time keeps its low 32 bits read as signed, so
// 0xFFFFFFFF shows "-1".
std::optional<std::string> configValueText(const ConfigParameter& setting)
{
    const ParameterValue& value = setting.value();
    switch (value.kind()) {
    case ValueKind::Double:
        return twoDecimals(value.asDouble());
    case ValueKind::Long:
        return std::to_string(value.asInt32());
    case ValueKind::String:
        // Secret texts never appear in logs, only whether they are empty.
        return isSecret(setting) ? (value.text().empty() ? "<empty>" : "<set>") : printable(value.text());
    case ValueKind::Bool:
        return value.asInt32() == 1 ? "YES" : "NO";
    case ValueKind::Time:
        return std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(value.asTime())));
    case ValueKind::Seconds:
    case ValueKind::UShort:
    case ValueKind::Bytes:
    case ValueKind::None:
        break;
    }
    return std::nullopt;
}

std::string printableSettingText(std::string_view text)
{
    return printable(text);
}

// Linear scan that returns the first row with the name, or nullptr when there is none.
const ConfigRow* configRowByName(std::string_view name) noexcept
{
    for (const ConfigRow& row : configTable()) {
        if (row.name == name)
            return &row;
    }
    return nullptr;
}

ConfigParameter& configParameter(int index)
{
    checkIndex(index);
    return table().at(index);
}

// The index is the row's position in configTable, which is also the setting's position in
// SettingsTable, since both follow the same rows.
std::optional<int> configIndexOf(std::string_view name) noexcept
{
    const auto rows = configTable();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].name == name)
            return static_cast<int>(i);
    }
    return std::nullopt;
}

ConfigParameter* findConfigParameter(std::string_view name)
{
    const auto index = configIndexOf(name);
    // Returns the live table entry, or nullptr for an unknown name, without throwing.
    return index ? &configParameter(*index) : nullptr;
}

// A fresh setting that is not read from the registry and is not shared with the table.
std::unique_ptr<ConfigParameter> makeConfigParameter(int index)
{
    checkIndex(index);
    return buildSetting(configTable()[static_cast<std::size_t>(index)]);
}

// The largest registry data accepted for each kind; None gives 0, so any stored value is rejected
// for it.
std::size_t registryDestinationSize(ValueKind kind) noexcept
{
    switch (kind) {
    case ValueKind::Double:
    case ValueKind::Time:
        return 8;
    case ValueKind::String:
    case ValueKind::Bytes:
        return ParameterValue::StorageSize;
    case ValueKind::UShort:
        return 2;
    case ValueKind::Long:
    case ValueKind::Bool:
    case ValueKind::Seconds:
        return 4;
    case ValueKind::None:
        break;
    }
    return 0;
}

// Rejects a missing value, data of 0 or 1 byte and data longer than the destination; for example a
// Long accepts a 4-byte dword but not an 8-byte qword.
std::optional<RegistryValue> RegReadValue(RegistryRoot root, std::string_view keyPath, std::string_view valueName,
                                          std::size_t destinationSize)
{
    auto stored = Platform::registry().queryValue(root, keyPath, valueName);
    if (!stored || stored->data.size() <= 1 || stored->data.size() > destinationSize)
        return std::nullopt;
    return stored;
}

bool readFromRegistry(ConfigParameter& setting)
{
    return readSettingTraced(setting, nullptr);
}

bool readSettingTraced(ConfigParameter& setting, SettingReadTrace* trace)
{
    const std::size_t destinationSize = registryDestinationSize(setting.kind());
    // RegReadValue, keeping what was found for the trace.
    const auto readAt = [&](bool policy, const ConfigParameter::Root& root,
                            const std::string& keyPath) -> std::optional<RegistryValue> {
        // Accepts data by the same test as RegReadValue, but records whatever was found, usable or
        // not, as a step not yet marked used.
        auto found = Platform::registry().queryValue(*root, keyPath, setting.valueName());
        const bool readable = found && found->data.size() > 1 && found->data.size() <= destinationSize;
        if (trace)
            trace->steps.push_back({policy, *root, keyPath, found, false});
        return readable ? found : std::nullopt;
    };
    // The step to mark is the last one, because the value stored is always the one fetched by the
    // most recent readAt.
    const auto markUsed = [&] {
        if (trace && !trace->steps.empty())
            trace->steps.back().used = true;
    };
    const auto result = [&](SettingSource source, bool used) {
        if (trace)
            trace->source = source;
        return used;
    };

    std::optional<RegistryValue> stored;
    bool policyUsed = false;
    // A setting with a policy location reads the policy first and consults its own key only when
    // the policy value is missing or unusable.
    if (setting.hasPolicyLocation()) {
        stored = readAt(true, setting.policyRoot(), setting.policyKeyPath());
        policyUsed = stored.has_value();
    } else if (setting.hasOwnLocation()) {
        stored = readAt(false, setting.root(), setting.keyPath());
    } else {
        return result(SettingSource::Unchanged, false);
    }

    if (setting.hasPolicyLocation() && !policyUsed) {
        // Neither the own key nor the default is consulted here, so the earlier value remains.
        if (!setting.hasOwnLocation()) {
            // Policy only: without a policy value the setting keeps its value.
            if (setting.kind() == ValueKind::Bytes)
                LogError("Failed to read registry key " + setting.policyKeyPath() + setting.valueName());
            return result(SettingSource::Unchanged, false);
        }
        stored = readAt(false, setting.root(), setting.keyPath());
    }

    // CartID falls back to the computer name only when no policy value was used and the own value
    // is absent or starts with a zero byte; it reports success only for a non-empty name, but
    // records ComputerName as the source either way.
    if (setting.name() == "CartID" && !policyUsed) {
        const bool ownHasText = stored && !stored->data.empty() && stored->data.front() != 0;
        if (!ownHasText) {
            // The machine's NetBIOS name (at most 15 characters); empty when unknown.
            const std::string computer = Platform::Identity::computerName();
            setting.value().assignText(computer);
            return result(SettingSource::ComputerName, !computer.empty());
        }
    }

    // When storeRead fails, which happens only for Bytes, the Bytes branch below logs the error
    // and the value is left as it was.
    if (stored && storeRead(setting, *stored)) {
        markUsed();
        return result(SettingSource::Registry, true);
    }

    // Bytes settings get no default; they keep their previous content.
    if (setting.kind() == ValueKind::Bytes) {
        LogError("Failed to read registry key " + setting.keyPath() + setting.valueName());
        return result(SettingSource::Unchanged, false);
    }
    // applyDefault runs even for a row without a default, where it changes nothing, and the trace
    // then says Unchanged.
    const ConfigRow* row = configRowByName(setting.name());
    applyDefault(setting);
    return result(row && row->defaultValue.kind != ConfigDefault::Kind::None ? SettingSource::Default
                                                                           : SettingSource::Unchanged,
                  false);
}

// Rereads every table setting in index order, ignoring each result.
void readAllFromRegistry()
{
    for (int i = 0; i < ConfigParameterCount; ++i)
        readFromRegistry(configParameter(i));
}

// No row, or a default of kind None, leaves the value untouched, and a text default is assigned as
// text whatever the cell's kind.
void applyDefault(ConfigParameter& setting)
{
    const ConfigRow* row = configRowByName(setting.name());
    if (!row)
        return;
    const ConfigDefault& fallback = row->defaultValue;
    ParameterValue& value = setting.value();
    switch (fallback.kind) {
    case ConfigDefault::Kind::None:
        return;
    case ConfigDefault::Kind::Text:
        value.assignText(fallback.text);
        return;
    case ConfigDefault::Kind::Number:
        break;
    }
    // A number goes into the cell as the cell's kind holds numbers; a text
    // cell receives the number's 32-bit little-endian bytes.
    std::array<std::uint8_t, ParameterValue::StorageSize> raw{};
    switch (value.kind()) {
    case ValueKind::Double: {
        const double number = fallback.number;
        std::memcpy(raw.data(), &number, sizeof number);
        break;
    }
    case ValueKind::Time: {
        const std::int64_t number = fallback.number;
        std::memcpy(raw.data(), &number, sizeof number);
        break;
    }
    case ValueKind::UShort: {
        const auto number = static_cast<std::uint16_t>(fallback.number);
        std::memcpy(raw.data(), &number, sizeof number);
        break;
    }
    case ValueKind::Bytes:
    case ValueKind::None:
        return;
    case ValueKind::String:
    case ValueKind::Long:
    case ValueKind::Bool:
    case ValueKind::Seconds: {
        // Built byte by byte so the order is little-endian on any host; for example a default of 5
        // gives 05 00 00 00.
        const std::uint32_t number = static_cast<std::uint32_t>(fallback.number);
        for (std::size_t b = 0; b < 4; ++b)
            raw[b] = static_cast<std::uint8_t>(number >> (8 * b));
        break;
    }
    }
    value.assign(raw.data(), 0);
}

// Writes only to the setting's own key, never to the policy location. Seconds, UShort, None and an
// empty Bytes value are not written and return false.
bool writeToRegistry(const ConfigParameter& setting)
{
    if (!setting.hasOwnLocation())
        return false;
    // Logged before the write because the change line compares against what the registry holds
    // now; logged after the write, it would always match and print nothing.
    logConfigParameter(setting, false);

    const ParameterValue& value = setting.value();
    RegistryValue stored;
    switch (value.kind()) {
    case ValueKind::Double:
    case ValueKind::Time: {
        std::uint64_t bits;
        // Double and Time are stored as their raw 8 bytes in a qword.
        std::memcpy(&bits, value.storage().data(), sizeof bits);
        stored = RegistryValue::qword(bits);
        break;
    }
    case ValueKind::Long:
    case ValueKind::Bool:
        stored = RegistryValue::dword(static_cast<std::uint32_t>(value.asInt32()));
        break;
    case ValueKind::String:
        stored = RegistryValue::string(value.text());
        break;
    case ValueKind::Bytes: {
        const auto bytes = value.bytes();
        if (bytes.empty())
            return false;
        stored = RegistryValue::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        break;
    }
    case ValueKind::Seconds:
    case ValueKind::UShort:
    case ValueKind::None:
        return false;
    }
    return Platform::registry().setValue(*setting.root(), setting.keyPath(), setting.valueName(), stored);
}

std::optional<std::string> configParameterLine(const ConfigParameter& setting)
{
    return settingLine(setting, false);
}

// Builds a twin with the same locations and reads it the usual way (policy, own key, default),
// returning nothing when the result equals the value in memory. Bytes are filtered out by
// isLoggedKind, so the Bytes error logging in the read never fires from here.
std::optional<std::string> configParameterChangeLine(const ConfigParameter& setting)
{
    if (!isLoggedKind(setting.kind()))
        return std::nullopt;
    ConfigParameter stored(setting.name(), setting.kind(), setting.policyRoot(), setting.policyKeyPath(),
                           setting.root(), setting.keyPath(), setting.valueName());
    readFromRegistry(stored);
    if (sameValue(stored.value(), setting.value()))
        return std::nullopt;
    return settingLine(setting, true);
}

// `initial` selects the plain line; otherwise a line is logged only for a value that differs from
// the registry.
void logConfigParameter(const ConfigParameter& setting, bool initial)
{
    const auto line = initial ? configParameterLine(setting) : configParameterChangeLine(setting);
    if (line)
        LogInfo(*line);
}

// A dashed line, the title, one line per logged setting in table order, and a closing dashed line;
// the reserve covers the case where every setting has a line.
std::vector<std::string> configurationDump()
{
    std::vector<std::string> lines;
    lines.reserve(ConfigParameterCount + 3);
    lines.emplace_back(DashedLine);
    lines.emplace_back(DumpTitle);
    for (int i = 0; i < ConfigParameterCount; ++i) {
        if (auto line = configParameterLine(configParameter(i)))
            lines.push_back(std::move(*line));
    }
    lines.emplace_back(DashedLine);
    return lines;
}

void logConfiguration()
{
    for (const std::string& line : configurationDump())
        LogInfo(line);
}

} // namespace Cartivo
