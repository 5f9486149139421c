#pragma once
// Where each setting's value comes from, and the values that are probably
// not what their writer meant: what `CartivoService config` shows and what
// the service warns of when it reads its settings (at start and on 130).

#include "common/state/ConfigParameter.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace Cartivo {

struct ConfigOrigin {
    // For people: the settings file's name without ".reg" ("policy",
    // "machine", "options", "secrets", "user", or whatever file the registry
    // keeps the value in), "policy key" / "own key" for a store without
    // files, "built-in default", "computer name", or "not set".
    std::string label;
    std::string file;      // the file that holds the value used; empty otherwise
    std::string key;       // the full key of that value ("HKEY_LOCAL_MACHINE\Software\...")
    std::string valueName; // its name
};

struct ConfigInspection {
    ConfigOrigin origin;
    // One line for each stored value of a type other than the setting's
    // (naming file, key, value, the type found, the type needed and what is
    // used), and for a ServerAddress the cloud cannot be reached at.
    std::vector<std::string> warnings;
};

// Reads the setting from the registry as readFromRegistry does, on a copy
// (the setting itself is left alone), and says what it used.
ConfigInspection inspectConfigParameter(const ConfigParameter& setting);

// The warnings of every setting of the table, in table order.
std::vector<std::string> configurationWarnings();
// LogWarning of each.
void logConfigurationWarnings();

// Values the service uses in place of a setting, by setting name, with who
// set them ("the cloud's configuration answer").
struct ConfigOverride {
    std::string value;
    std::string by;
};
using ConfigOverrides = std::map<std::string, ConfigOverride, std::less<>>;

// The values the running service uses in place of settings, as it last
// recorded them (<runDir>/cloud-settings): empty when there is no record.
// The service records them after every configuration exchange; the record
// is only meaningful while the service runs.
ConfigOverrides readSettingsInUse();
// Replaces the record (whole or not at all). False when it cannot be written.
bool recordSettingsInUse(const ConfigOverrides& inUse);

// The configuration dump, every setting's line followed by an indented
// "from ..." line (and its warnings, and the value that replaces it).
std::vector<std::string> configurationReport(const ConfigOverrides& overrides = {});

} // namespace Cartivo
