#pragma once
// readFromRegistry with a record of what it consulted, for the reports that
// say where each value came from (ConfigOrigin.h). Internal to the settings.

#include "common/state/ConfigParameter.h"
#include "platform/registry/Registry.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Cartivo {

enum class SettingSource {
    Registry,     // a registry value (the step marked used)
    ComputerName, // CartID's fallback
    Default,      // the built-in default
    Unchanged,    // nothing read and no default: the value stays as it was
};

struct SettingReadStep {
    bool policy = false; // the policy location, else the setting's own key
    Platform::RegistryRoot root = Platform::RegistryRoot::LocalMachine;
    std::string keyPath;
    std::optional<Platform::RegistryValue> found; // whatever is stored there, readable or not
    bool used = false;
};

struct SettingReadTrace {
    std::vector<SettingReadStep> steps; // in the order they were read
    SettingSource source = SettingSource::Unchanged;
};

// The value part of the setting's log line ("12338", "YES", a text with
// control characters as \xNN, "<set>"/"<empty>" for secrets), or nullopt
// for kinds that are not logged.
std::optional<std::string> configValueText(const ConfigParameter& setting);
// A text as log lines show it (control characters as \xNN).
std::string printableSettingText(std::string_view text);

// readFromRegistry, filling `trace` when given.
bool readSettingTraced(ConfigParameter& setting, SettingReadTrace* trace);

} // namespace Cartivo
