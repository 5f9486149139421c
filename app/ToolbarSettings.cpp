/*
 * Loads and stores the toolbar choices as string values under the ToolbarView key, one value per
 * choice. A name that has an entry in the settings table is read and written through that entry.
 * Any other name is read from the machine policy key first, then from the user key, and is written
 * to the user key only. Both directions use the words and setting names of ToolbarLayout.
 */
#include "app/ToolbarSettings.h"

#include "common/settings/Settings.h"
#include "platform/registry/Registry.h"

#include <algorithm>
#include <string>

namespace Cartivo::App {

namespace {

using Platform::RegistryRoot;

const std::string ToolbarPolicyKey = std::string(PolicyBaseKey) + "\\ToolbarView";
const std::string ToolbarUserKey = std::string(OwnBaseKey) + "\\ToolbarView";

std::string textOf(const Platform::RegistryValue& value)
{
    // Registry string data may carry a terminating NUL; the text is cut at the first one so
    // comparisons such as != "False" work.
    std::string text(value.data.begin(), value.data.end());
    if (const auto end = text.find('\0'); end != std::string::npos)
        text.resize(end);
    return text;
}

// A value under ToolbarView: the table's setting when it has one, else the
// value of that name read the way the table reads (policy first).
std::string readChoice(std::string_view name)
{
    if (ConfigParameter* setting = findConfigParameter(name)) {
        readFromRegistry(*setting);
        return std::string(setting->value().text());
    }
    // Both fallback reads ask for the destination size of a String value.
    const std::size_t size = registryDestinationSize(ValueKind::String);
    if (auto policy = RegReadValue(RegistryRoot::LocalMachine, ToolbarPolicyKey, name, size))
        return textOf(*policy);
    if (auto own = RegReadValue(RegistryRoot::CurrentUser, ToolbarUserKey, name, size))
        return textOf(*own);
    return {};
}

bool writeChoice(std::string_view name, std::string_view text)
{
    if (ConfigParameter* setting = findConfigParameter(name)) {
        setting->setString(std::string(text));
        return writeToRegistry(*setting);
    }
    // Values that are not in the table are written as strings to the user key only, never to the
    // policy key.
    return Platform::registry().setValue(RegistryRoot::CurrentUser, ToolbarUserKey, name,
                                         Platform::RegistryValue::string(text));
}

} // namespace

int ToolbarChoices::shownCount() const noexcept
{
    return static_cast<int>(std::count(shown.begin(), shown.end(), true));
}

ToolbarChoices loadToolbarChoices()
{
    ToolbarChoices choices;
    // An unknown or empty DockEdge keeps the Bottom defaults for both position and lastDocked.
    if (auto edge = dockEdgeFromWord(readChoice("DockEdge"))) {
        choices.position = *edge;
        choices.lastDocked = *edge;
    }
    choices.mode = modeFromWord(readChoice("DockMode"));
    for (const ToolbarItem& item : toolbarItems())
        choices.shown[static_cast<std::size_t>(item.index)] = readChoice(item.settingName) != "False";
    return choices;
}

bool storeToolbarChoices(const ToolbarChoices& choices)
{
    // Float is never stored, so on the next load a floating bar comes back docked on its last
    // edge.
    const DockPosition edge = choices.position == DockPosition::Float ? choices.lastDocked : choices.position;
    bool ok = writeChoice("DockEdge", dockEdgeWord(edge));
    // The write is placed before && so that an earlier failure does not skip the later writes.
    ok = writeChoice("DockMode", modeWord(choices.mode)) && ok;
    for (const ToolbarItem& item : toolbarItems())
        ok = writeChoice(item.settingName, choices.shown[static_cast<std::size_t>(item.index)] ? "True" : "False") && ok;
    return ok;
}

} // namespace Cartivo::App
