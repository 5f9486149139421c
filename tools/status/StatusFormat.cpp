/*
 * Renders the state providers for cartivo-status in three forms: a padded text table, one JSON
 * document keyed by provider name, and per-update blocks or JSON lines stamped with the local
 * arrival time. appendRows and valuesObject walk a provider's parameters in index order. Both
 * print "(hidden)" wherever isHiddenValue says so. The table and the full JSON also append the
 * drawer summary. A provider counts only when the source returns it and its bit is set in the
 * received set.
 */
#include "tools/status/StatusFormat.h"

#include "common/state/ValueText.h"
#include "platform/text/VisibleText.h"
#include "tools/status/DrawerSummary.h"

#include <Poco/JSON/Object.h>

#include <array>
#include <ctime>
#include <iomanip>
#include <sstream>

namespace Cartivo::Status {

namespace {

struct NamedType {
    ProviderType type;
    std::string_view name;
};

// Names in AllTypes order; providerName searches the table linearly and returns an empty name for
// any type not listed.
constexpr std::array Names{
    NamedType{ProviderType::CartConfiguration, "CartConfiguration"},
    NamedType{ProviderType::Configuration, "Configuration"},
    NamedType{ProviderType::NetworkStatus, "NetworkStatus"},
    NamedType{ProviderType::Power, "Power"},
    NamedType{ProviderType::DrawerEvent, "DrawerEvent"},
    NamedType{ProviderType::DrawerStatus6, "DrawerStatus6"},
    NamedType{ProviderType::DrawerStatus15, "DrawerStatus15"},
};

// Widths of the table's key and display-name columns, each followed by one separating space.
constexpr int KeyWidth = 36;
constexpr int NameWidth = 28;

Poco::JSON::Object::Ptr valuesObject(const StateProvider& provider)
{
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    // Parameters are set in index order and insertion order is kept, so the JSON lists keys in the
    // same order as the table.
    for (int i = 0; i < provider.parameterCount(); ++i) {
        const Parameter& parameter = provider.parameter(i);
        const ParameterValue& value = parameter.value();
        const std::string key = parameter.description().key();
        if (isHiddenValue(provider, i)) {
            object->set(key, std::string("(hidden)"));
            continue;
        }
        switch (value.kind()) {
        case ValueKind::Double:
            // The value the service sent: one decimal.
            object->set(key, parseDouble(formatValue(value)));
            break;
        case ValueKind::Long:
        case ValueKind::Bool:
        case ValueKind::Seconds:
            // Bool and Seconds are stored as 32-bit integers, so they come out as JSON numbers,
            // not true or false.
            object->set(key, static_cast<Poco::Int64>(value.asInt32()));
            break;
        case ValueKind::UShort:
            object->set(key, static_cast<Poco::Int64>(value.asUShort()));
            break;
        case ValueKind::Time:
            object->set(key, static_cast<Poco::Int64>(value.asTime()));
            break;
        case ValueKind::Bytes:
            // Byte values are not printed; the key is still set, to 0, so every parameter appears.
            object->set(key, 0);
            break;
        case ValueKind::String:
        case ValueKind::None:
            object->set(key, std::string(value.text()));
            break;
        }
    }
    return object;
}

std::string stringify(const Poco::JSON::Object::Ptr& object)
{
    std::ostringstream out;
    object->stringify(out);
    return out.str();
}

void appendRows(std::ostringstream& out, const StateProvider& provider)
{
    for (int i = 0; i < provider.parameterCount(); ++i) {
        const Parameter& parameter = provider.parameter(i);
        // std::left stays set on the stream, so both setw calls pad on the right; a key longer
        // than 36 characters is not cut and pushes the rest of the row along.
        out << "  " << std::left << std::setw(KeyWidth) << parameter.description().key() << ' ' << std::setw(NameWidth)
            << parameter.description().displayName() << ' '
            << (isHiddenValue(provider, i) ? std::string("(hidden)")
                                           : Platform::Text::visibleControls(formatValue(parameter.value())))
            << '\n';
    }
}

} // namespace

std::string_view providerName(ProviderType type)
{
    for (const auto& entry : Names)
        if (entry.type == type)
            return entry.name;
    return {};
}

std::string formatTable(const ProviderSource& providers, ReceivedSet received)
{
    std::ostringstream out;
    bool first = true;
    // Every type in AllTypes gets a heading, with a blank line between headings, whether it was
    // received or not.
    for (const ProviderType type : AllTypes) {
        if (!first)
            out << '\n';
        first = false;
        out << providerName(type) << " (type " << static_cast<int>(type) << ")\n";
        const StateProvider* provider = providers(type);
        // A provider that exists but has not been received prints like an absent one.
        if (!provider || !(received & receivedBit(type))) {
            out << "  (nothing received)\n";
            continue;
        }
        appendRows(out, *provider);
    }
    // The drawer section is empty until CartConfiguration arrives, and until then it is left out
    // together with its blank line.
    if (const std::string drawers = formatDrawerSummary(providers, received); !drawers.empty())
        out << '\n' << drawers;
    return out.str();
}

std::string formatProviderJson(const StateProvider& provider)
{
    return stringify(valuesObject(provider));
}

std::string formatJson(const ProviderSource& providers, ReceivedSet received)
{
    Poco::JSON::Object::Ptr all = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    for (const ProviderType type : AllTypes) {
        const StateProvider* provider = providers(type);
        // Every provider name is present as a key; a provider not received gets an empty object.
        if (provider && (received & receivedBit(type)))
            all->set(std::string(providerName(type)), valuesObject(*provider));
        else
            all->set(std::string(providerName(type)), Poco::JSON::Object::Ptr(new Poco::JSON::Object()));
    }
    // Drawers always follows the seven providers and holds at least the controller key.
    all->set("Drawers", drawerSummaryJson(providers, received));
    return stringify(all);
}

std::string arrivalTime(std::chrono::system_clock::time_point when)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    // Milliseconds within the second, zero-padded to three digits below, so 5 ms prints as ".005".
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    std::ostringstream out;
    out << std::put_time(&local, "%Y-%m-%d %H:%M:%S") << '.' << std::setw(3) << std::setfill('0') << millis;
    return out.str();
}

std::string formatUpdate(std::chrono::system_clock::time_point when, const StateProvider& provider)
{
    std::ostringstream out;
    out << '[' << arrivalTime(when) << "] " << providerName(provider.type()) << " (type "
        << static_cast<int>(provider.type()) << ")\n";
    appendRows(out, provider);
    // Adds the drawer line for drawer providers; for all others it adds empty text.
    out << drawerUpdateLine(provider);
    return out.str();
}

std::string formatUpdateJson(std::chrono::system_clock::time_point when, const StateProvider& provider)
{
    Poco::JSON::Object::Ptr line = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    line->set("time", arrivalTime(when));
    line->set("provider", std::string(providerName(provider.type())));
    // Builds the values with the same function as formatJson, so set PINs stay hidden here too.
    line->set("values", valuesObject(provider));
    return stringify(line);
}

} // namespace Cartivo::Status
