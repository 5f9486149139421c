/*
 * Turns provider values into display texts through tables that pair each long text with its short
 * form, picked by DisplayForm. formatDisplayValue routes Power parameters to formatPower, which
 * applies per-key rules such as special minutes, status and battery codes, module checks and
 * temperature units. All other parameters are formatted by value kind. formatMinutes lays out
 * minutes by walking a field pattern, with units and omitted leading fields in the long form and
 * zero-padded numbers in the short form.
 */
#include "app/DisplayFormat.h"

#include "common/state/Providers.h"
#include "common/state/ValueText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace Cartivo::App {

namespace {

// A text in its long and short form.
struct TextPair {
    std::string_view longText;
    std::string_view shortText;

    std::string_view in(DisplayForm form) const noexcept
    {
        return form == DisplayForm::Long ? longText : shortText;
    }
};

struct CodeText {
    int code;
    TextPair text;
};

constexpr TextPair ServiceNotRunning{"Service Not Running", "NC"};
constexpr TextPair NotConnected{"Not Connected", "NC"};
constexpr TextPair NotAvailable{"N/A", "NA"};
constexpr TextPair NoLoad{"No Load", "NL"};
constexpr TextPair Charging{"Charging", "CHG"};

// Codes 10 to 13 and any code not listed fall back to UndefinedStatus; code 0 is the only listed
// code that isFault does not count as a fault.
constexpr std::array SystemStatusTexts{
    CodeText{0, {"Normal", "NM"}},
    CodeText{1, {"Emergency Power Off", "EPO"}},
    CodeText{2, {"Over Temperature", "OT"}},
    CodeText{3, {"Multiple Faults", "MF"}},
    CodeText{4, {"Charger Fault", "CF"}},
    CodeText{5, {"Overload Fault", "OL"}},
    CodeText{6, {"Inverter Fault", "IF"}},
    CodeText{7, {"Battery Status Fault", "BSF"}},
    CodeText{8, {"BBC Not Connected Fault", "BBCNC"}},
    CodeText{9, {"BBC Fault", "BBCF"}},
    CodeText{14, {"Power Module Over Temperature", "OT"}},
    CodeText{15, {"Power Module Overload", "OL"}},
    CodeText{16, {"Battery Over Voltage", "OV"}},
    CodeText{17, {"Battery Under Voltage", "UV"}},
    CodeText{18, {"Battery Excessive Temperature", "OT"}},
};
constexpr TextPair UndefinedStatus{"Undefined", "Un"};

constexpr std::array BatteryTexts{
    CodeText{1, {"Good", "GD"}},
    CodeText{2, {"Replace", "REP"}},
    CodeText{3, {"Checking...", "CK"}},
};
constexpr TextPair UnknownBattery{"Unknown", "UK"};

constexpr TextPair LineSource{"Line", "LN"};
constexpr TextPair BatterySource{"Battery", "BAT"};

// The modules that measure the battery current.
constexpr std::array BatteryCurrentModules{std::string_view("VX300LX"), std::string_view("VX300CV")};

// The fields of a time layout pattern: its letter and, in the long form, its unit.
struct TimeField {
    char letter;
    std::string_view unit;
};
// Every letter used by both patterns has an entry here, so the unit lookup in formatMinutes always
// finds one.
constexpr std::array TimeFields{TimeField{'d', "days,"}, TimeField{'h', "hrs,"}, TimeField{'m', "mins"}};
constexpr std::string_view LongTimePattern = "dd_hh_mm";
constexpr std::string_view ShortTimePattern = "hh_mm";

TextPair lookup(std::span<const CodeText> table, int code, TextPair fallback) noexcept
{
    // Linear search returning the first matching row, or the fallback for a code not in the table.
    const auto it = std::find_if(table.begin(), table.end(), [code](const CodeText& row) { return row.code == code; });
    return it == table.end() ? fallback : it->text;
}

// "%.1f" without the process locale (the desktop's decimal comma must not
// leak into the readings); NaN without its sign.
std::string oneDecimal(double value)
{
    return std::isnan(value) ? "nan" : oneDecimalText(value);
}

std::string zeroPadded(std::int64_t value, std::size_t width)
{
    std::string text = decimalText(value);
    // 5 with width 2 gives "05"; a text already as wide as or wider than width is kept as is.
    if (text.size() < width)
        text.insert(0, width - text.size(), '0');
    return text;
}

std::string temperatureText(std::int32_t celsius, const DisplayContext& context, DisplayForm form)
{
    // A reading of 0, or no connected module, shows N/A instead of a temperature.
    if (!context.module() || celsius == 0)
        return std::string(NotAvailable.in(form));
    if (!context.fahrenheit)
        return decimalText(celsius);
    // The converted value is truncated toward zero: 25 °C gives 77, and 21 °C gives 69.8, shown as
    // 69.
    return decimalText(static_cast<std::int64_t>(celsius * 1.8 + 32.0));
}

// The pipe text form, but for NaN (shown without its sign) and bytes (shown
// as nothing).
std::string byKind(const ParameterValue& value)
{
    switch (value.kind()) {
    case ValueKind::Double:
        // Doubles are rounded to a tenth before the one-decimal text.
        return oneDecimal(roundToTenth(value.asDouble()));
    case ValueKind::Bytes:
        return {};
    default:
        return formatValue(value);
    }
}

std::string formatPower(const StateProvider& power, int index, const DisplayContext& context, DisplayForm form)
{
    const ParameterValue& value = power.parameter(index).value();
    switch (index) {
    case PowerIndex::TR: {
        const std::int32_t minutes = value.asInt32();
        // -2 and -1 are handled before formatMinutes, which would otherwise show them as 0.
        if (minutes == -2)
            return std::string(NoLoad.in(form));
        if (minutes == -1)
            return std::string(Charging.in(form));
        return formatMinutes(minutes, form);
    }
    case PowerIndex::SS:
        // The service check comes first, so a closed pipe reads "Service Not Running" whatever CS
        // holds.
        if (!context.serviceOpen)
            return std::string(ServiceNotRunning.in(form));
        if (!context.module())
            return std::string(NotConnected.in(form));
        return std::string(systemStatusText(value.asUShort(), form));
    case PowerIndex::PS:
        if (!context.module())
            return std::string(NotConnected.in(form));
        // 0 means line power; any other value reads as battery.
        return std::string((value.asInt32() == 0 ? LineSource : BatterySource).in(form));
    case PowerIndex::BR:
        if (!context.module())
            return std::string(NotConnected.in(form));
        return std::string(lookup(BatteryTexts, value.asInt32(), UnknownBattery).in(form));
    case PowerIndex::BC: {
        const bool measured = std::find(BatteryCurrentModules.begin(), BatteryCurrentModules.end(),
                                        context.powerModuleType) != BatteryCurrentModules.end();
        if (!context.module() || !measured)
            return std::string(NotAvailable.in(form));
        return oneDecimal(value.asDouble());
    }
    case PowerIndex::ST:
    case PowerIndex::BT:
        return temperatureText(value.asInt32(), context, form);
    default:
        return byKind(value);
    }
}

} // namespace

std::string formatMinutes(std::int32_t minutes, DisplayForm form)
{
    const std::int64_t m = std::max<std::int32_t>(minutes, 0);
    const std::int64_t totalHours = m / 60;
    const std::int64_t mins = m - 60 * totalHours;
    const std::int64_t days = totalHours / 24;
    // The long form keeps hours within a day; the short form has no day field and keeps two hour
    // digits, so 6000 minutes (100 hours) shows "00:00".
    const std::int64_t hours = form == DisplayForm::Long ? totalHours % 24 : totalHours % 100;

    const std::string_view pattern = form == DisplayForm::Long ? LongTimePattern : ShortTimePattern;
    std::string text;
    // Each step takes a run of one letter as the field and its length as the short form's pad
    // width, then skips one separator character. For "hh_mm" with 1500 minutes this gives "25:00",
    // and the long form gives "1 days, 1 hrs, 0 mins".
    for (std::size_t pos = 0; pos < pattern.size();) {
        const char letter = pattern[pos];
        std::size_t width = 0;
        while (pos + width < pattern.size() && pattern[pos + width] == letter)
            ++width;
        pos += width;
        // Taken before the separator is skipped, so only the final field gets no trailing space or
        // colon.
        const bool last = pos >= pattern.size();
        if (pos < pattern.size())
            ++pos; // the separator between fields

        const std::int64_t number = letter == 'd' ? days : letter == 'h' ? hours : mins;
        if (form == DisplayForm::Long) {
            // Leading zero fields are dropped in the long form: 45 minutes gives "45 mins", while
            // 2885 minutes keeps "2 days, 0 hrs, 5 mins".
            if (letter == 'd' && days == 0)
                continue;
            if (letter == 'h' && days == 0 && hours == 0)
                continue;
            const auto field = std::find_if(TimeFields.begin(), TimeFields.end(),
                                            [letter](const TimeField& f) { return f.letter == letter; });
            text += decimalText(number);
            text += ' ';
            text += field->unit;
            if (!last)
                text += ' ';
        } else {
            text += zeroPadded(number, width);
            if (!last)
                text += ':';
        }
    }
    return text;
}

std::string_view systemStatusText(int code, DisplayForm form) noexcept
{
    return lookup(SystemStatusTexts, code, UndefinedStatus).in(form);
}

bool isSystemStatusFault(int code) noexcept
{
    return (code >= 1 && code <= 9) || (code >= 14 && code <= 18);
}

std::string temperatureUnitText(bool fahrenheit)
{
    return std::string("\u00B0 ") + (fahrenheit ? "F" : "C");
}

std::string formatDisplayValue(const StateProvider& provider, int index, const DisplayContext& context,
                               DisplayForm form)
{
    // Only the Power provider has per-key rules; every other provider's parameter goes straight to
    // formatting by kind.
    if (provider.type() == ProviderType::Power)
        return formatPower(provider, index, context, form);
    return byKind(provider.parameter(index).value());
}

} // namespace Cartivo::App
