/*
 * Explains where each configuration setting's current value comes from and what is wrong with its
 * stored form. inspectConfigParameter rereads a setting with readSettingTraced and turns the
 * traced steps into an origin (label, file, key, value name). It also collects type warnings and,
 * for the server address, the address check. configurationWarnings and configurationReport run it
 * over every setting; the report interleaves the origins with the lines of configurationDump. A
 * small file in the run directory records which settings are in use and who set them; it is
 * written to a partial file and then renamed.
 */
#include "common/settings/ConfigOrigin.h"

#include "common/log/Log.h"
#include "common/settings/NetworkSettings.h"
#include "common/settings/SettingRead.h"
#include "common/settings/Settings.h"
#include "platform/paths/Paths.h"
#include "platform/registry/HiveFormat.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>

namespace Cartivo {
namespace {

using Platform::RegistryType;
using Platform::RegistryValue;

constexpr std::string_view Indent = "    ";

// The registry type each kind of setting is stored as, and its name in a
// .reg file.
struct KindStorage {
    ValueKind kind;
    // Each kind lists two accepted types. A kind that accepts one type lists it twice, so the find
    // in typeWarnings works the same for every kind.
    std::array<RegistryType, 2> accepted;
    std::string_view needed;
};
constexpr std::array<KindStorage, 7> kStorage{{
    {ValueKind::Long, {RegistryType::Dword, RegistryType::Dword}, "a dword (dword:)"},
    {ValueKind::Bool, {RegistryType::Dword, RegistryType::Dword}, "a dword (dword:)"},
    {ValueKind::Seconds, {RegistryType::Dword, RegistryType::Dword}, "a dword (dword:)"},
    {ValueKind::Double, {RegistryType::Qword, RegistryType::Qword}, "a qword (hex(b):)"},
    {ValueKind::Time, {RegistryType::Qword, RegistryType::Qword}, "a qword (hex(b):)"},
    {ValueKind::String, {RegistryType::String, RegistryType::ExpandString}, "a string (\"text\")"},
    {ValueKind::Bytes, {RegistryType::Binary, RegistryType::Binary}, "binary data (hex:)"},
}};

struct TypeName {
    RegistryType type;
    std::string_view name;
};
// A type missing from this table is named by its number in typeName.
constexpr std::array<TypeName, 5> kTypeNames{{
    {RegistryType::String, "a string"},
    {RegistryType::ExpandString, "an expandable string (hex(2):)"},
    {RegistryType::Binary, "binary data (hex:)"},
    {RegistryType::Dword, "a dword"},
    {RegistryType::Qword, "a qword (hex(b):)"},
}};

const KindStorage* storageOf(ValueKind kind)
{
    // A kind missing from kStorage gives null, and typeWarnings then reports nothing for that
    // setting.
    const auto it = std::find_if(kStorage.begin(), kStorage.end(), [&](const KindStorage& s) { return s.kind == kind; });
    return it == kStorage.end() ? nullptr : &*it;
}

std::string typeName(RegistryType type)
{
    for (const TypeName& t : kTypeNames)
        if (t.type == type)
            return std::string(t.name);
    return "data of type " + std::to_string(static_cast<std::uint32_t>(type));
}

bool isText(RegistryType type)
{
    return type == RegistryType::String || type == RegistryType::ExpandString;
}

// Keeps the bytes up to the first NUL, so a string stored with its terminator is shown without it.
std::string storedText(const RegistryValue& value)
{
    std::string text(value.data.begin(), value.data.end());
    if (const auto zero = text.find('\0'); zero != std::string::npos)
        text.resize(zero);
    return text;
}

// What was found, shown briefly: a text in quotes, a number; nothing for a
// secret or other data.
std::string foundData(const RegistryValue& value, bool secret)
{
    // A secret setting shows nothing of what was found, not even a number.
    if (secret)
        return {};
    if (isText(value.type))
        return " (\"" + printableSettingText(storedText(value)) + "\")";
    // A dword is decoded little-endian; a dword whose data is not four bytes shows no data.
    if (value.type == RegistryType::Dword && value.data.size() == 4) {
        std::uint32_t number = 0;
        for (std::size_t b = 0; b < 4; ++b)
            number |= static_cast<std::uint32_t>(value.data[b]) << (8 * b);
        return " (" + std::to_string(number) + ")";
    }
    return {};
}

// For a number written as a text where a dword is needed: how to write it.
std::string dwordHint(const ConfigParameter& setting, const RegistryValue& value)
{
    // A hint is given only for a text that is all decimal digits and fits in 32 bits. "300" gives
    // "; for 300 write" followed by the quoted value name and "=dword:0000012c". "-5", " 5" and
    // "5x" give no hint.
    if (!isText(value.type) || storedText(value).empty())
        return {};
    const std::string text = storedText(value);
    std::uint32_t number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (ec != std::errc() || end != text.data() + text.size())
        return {};
    // Nine bytes hold the eight hex digits and the terminator that snprintf writes.
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(number));
    return "; for " + text + " write \"" + setting.valueName() + "\"=dword:" + digits;
}

std::string fullKey(const SettingReadStep& step)
{
    return std::string(Platform::Hive::rootName(step.root)) + "\\" + step.keyPath;
}

std::string fileOf(const ConfigParameter& setting, const SettingReadStep& step)
{
    return Platform::registry().valueFile(step.root, step.keyPath, setting.valueName());
}

std::string labelOf(const std::string& file, const SettingReadStep& step)
{
    // The label is the stem of the file that holds the value. When the registry names no file, the
    // label says which of the two keys held the value.
    if (!file.empty())
        return std::filesystem::path(file).stem().string();
    return step.policy ? "policy key" : "own key";
}

std::string whereFound(const ConfigParameter& setting, const SettingReadStep& step)
{
    const std::string file = fileOf(setting, step);
    return (file.empty() ? std::string() : file + " ") + "[" + fullKey(step) + "] \"" + setting.valueName() + "\"";
}

std::string currentValue(const ConfigParameter& setting, const SettingReadTrace& trace)
{
    const auto shown = configValueText(setting);
    // When configValueText gives nothing, the value is described as "unchanged".
    std::string text = std::string(setting.name()) + " is " + (shown ? *shown : std::string("unchanged"));
    switch (trace.source) {
    case SettingSource::Default:
        return text + " (built-in default)";
    case SettingSource::ComputerName:
        return text + " (the computer name)";
    case SettingSource::Unchanged:
        return text + " (not set)";
    // A value read from the registry gets no suffix, because the warning line already says where
    // it was found.
    case SettingSource::Registry:
        break;
    }
    return text;
}

bool isSecretSetting(const ConfigParameter& setting)
{
    // A setting without a row in the table counts as not secret.
    const ConfigRow* row = configRowByName(setting.name());
    return row && row->secret;
}

std::vector<std::string> typeWarnings(const ConfigParameter& setting, const SettingReadTrace& trace)
{
    std::vector<std::string> warnings;
    const KindStorage* storage = storageOf(setting.kind());
    if (!storage)
        return warnings;
    // Every step that found a value is checked, including steps whose value was not used. A
    // wrongly typed policy value and a wrongly typed own value each get their own line.
    for (const SettingReadStep& step : trace.steps) {
        if (!step.found)
            continue;
        const RegistryValue& found = *step.found;
        if (std::find(storage->accepted.begin(), storage->accepted.end(), found.type) != storage->accepted.end())
            continue;
        std::string line = whereFound(setting, step) + ": " + typeName(found.type)
                           + foundData(found, isSecretSetting(setting)) + " where " + std::string(setting.name())
                           + " needs " + std::string(storage->needed) + "; ";
        // step.used tells whether the reader took this wrongly typed value. The line then says its
        // raw bytes were used; otherwise it says the value was skipped. In both cases it ends with
        // the value the setting now has.
        line += step.used ? "its bytes are taken as they are: " + currentValue(setting, trace)
                          : "it cannot be read as one and is ignored: " + currentValue(setting, trace);
        // Only kinds stored as dwords get the hint for writing a number text as a dword.
        if (storage->accepted.front() == RegistryType::Dword)
            line += dwordHint(setting, found);
        warnings.push_back(std::move(line));
    }
    return warnings;
}

} // namespace

ConfigInspection inspectConfigParameter(const ConfigParameter& setting)
{
    // The inspection reads into a parameter built from the same name, kind and locations, not into
    // the setting passed in.
    ConfigParameter copy(setting.name(), setting.kind(), setting.policyRoot(), setting.policyKeyPath(),
                         setting.root(), setting.keyPath(), setting.valueName());
    if (setting.kind() != ValueKind::Bytes) // what a setting read from nowhere keeps
        copy.value().assign(setting.value().storage().data(), 0);
    SettingReadTrace trace;
    // The trace's steps and source drive both the origin and the type warnings below.
    readSettingTraced(copy, &trace);

    ConfigInspection inspection;
    ConfigOrigin& origin = inspection.origin;
    switch (trace.source) {
    case SettingSource::Default:
        origin.label = "built-in default";
        break;
    case SettingSource::ComputerName:
        origin.label = "computer name";
        break;
    case SettingSource::Unchanged:
        origin.label = "not set";
        break;
    case SettingSource::Registry:
        // Each used step overwrites the origin, so if more than one step is marked used, the last
        // one is reported. If none is, the origin stays empty.
        for (const SettingReadStep& step : trace.steps) {
            if (!step.used)
                continue;
            origin.file = fileOf(copy, step);
            origin.label = labelOf(origin.file, step);
            origin.key = fullKey(step);
            origin.valueName = copy.valueName();
        }
        break;
    }
    inspection.warnings = typeWarnings(copy, trace);
    // Only ServerAddress gets a content check, and only when it is not empty. A ServerAddressError
    // from cloudServerBase becomes a warning; any other exception propagates.
    if (copy.name() == "ServerAddress" && !copy.value().text().empty()) {
        try {
            cloudServerBase(copy.value().text());
        } catch (const ServerAddressError& e) {
            inspection.warnings.emplace_back(e.what());
        }
    }
    return inspection;
}

std::vector<std::string> configurationWarnings()
{
    std::vector<std::string> warnings;
    // Warnings are gathered in parameter index order, and each setting's warnings stay together.
    for (int i = 0; i < ConfigParameterCount; ++i) {
        auto found = inspectConfigParameter(configParameter(i)).warnings;
        warnings.insert(warnings.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    }
    return warnings;
}

void logConfigurationWarnings()
{
    for (const std::string& warning : configurationWarnings())
        LogWarning(warning);
}

namespace {

std::filesystem::path inUsePath()
{
    return Platform::Paths::runDir() / "cloud-settings";
}

} // namespace

// One line per value: "Name=value=by", the name and value free of '=' and
// line breaks (setting names and numbers).
ConfigOverrides readSettingsInUse()
{
    ConfigOverrides inUse;
    std::ifstream in(inUsePath());
    std::string line;
    // A missing or unreadable file gives an empty map. For example, "LogLevel=3=cloud" stores
    // {"3", "cloud"} under LogLevel. The "by" part is everything after the second '=', so it may
    // itself contain '='. A later line with the same name replaces an earlier one.
    while (std::getline(in, line)) {
        const auto first = line.find('=');
        const auto second = first == std::string::npos ? std::string::npos : line.find('=', first + 1);
        // Lines with fewer than two '=' and lines whose name is not a known setting are skipped.
        if (second == std::string::npos || !configRowByName(line.substr(0, first)))
            continue; // not a line of ours
        inUse[line.substr(0, first)] = {line.substr(first + 1, second - first - 1), line.substr(second + 1)};
    }
    return inUse;
}

bool recordSettingsInUse(const ConfigOverrides& inUse)
{
    const std::filesystem::path path = inUsePath();
    const std::filesystem::path partial = path.string() + ".partial";
    {
        // The entries go to a partial file first, so the real file holds either the old content or
        // the complete new content.
        std::ofstream out(partial, std::ios::trunc);
        for (const auto& [name, value] : inUse)
            out << name << '=' << value.value << '=' << value.by << '\n';
        // A failed write or flush returns false before the rename, and the existing file stays as
        // it was.
        if (!out.flush())
            return false;
    }
    std::error_code error;
    std::filesystem::rename(partial, path, error);
    // A failed rename also returns false.
    return !error;
}

std::vector<std::string> configurationReport(const ConfigOverrides& overrides)
{
    std::vector<std::string> lines = configurationDump();
    // The dump's lines are the settings' lines between a title and a closing
    // line; each setting line gets its origin below it.
    std::vector<std::string> report;
    report.reserve(lines.size() * 2);
    std::size_t next = 0;
    // The loop stops before the last line; that closing line is appended after the loop with no
    // origin.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        report.push_back(lines[i]);
        if (i < 2)
            continue; // the dashes and the title
        // Find the setting this line belongs to: the next logged setting.
        while (next < static_cast<std::size_t>(ConfigParameterCount)
               && !configValueText(configParameter(static_cast<int>(next))))
            ++next;
        // Once the settings run out, any remaining dump lines are copied without an origin.
        if (next >= static_cast<std::size_t>(ConfigParameterCount))
            continue;
        const ConfigParameter& setting = configParameter(static_cast<int>(next++));
        const ConfigInspection inspection = inspectConfigParameter(setting);
        const ConfigOrigin& origin = inspection.origin;
        std::string from = std::string(Indent) + "from " + origin.label;
        // The key is empty for a default, computer-name or unset origin, so those lines read just
        // "from built-in default" and the like.
        if (!origin.key.empty())
            from += ": " + (origin.file.empty() ? std::string() : origin.file + " ") + "[" + origin.key + "] \""
                    + origin.valueName + "\"";
        report.push_back(std::move(from));
        for (const std::string& warning : inspection.warnings)
            report.push_back(std::string(Indent) + "warning: " + warning);
        // An override is listed under its setting only when the map holds that setting's name. It
        // shows the value in use and what set it.
        if (const auto it = overrides.find(setting.name()); it != overrides.end())
            report.push_back(std::string(Indent) + "in use: " + it->second.value + ", set by " + it->second.by);
    }
    report.push_back(lines.back());
    return report;
}

} // namespace Cartivo
