/*
 * Turns the drawer providers into text and JSON for cartivo-status. fittedStatus picks the status
 * provider that matches the cart configuration's drawer type: QD33 selects DrawerStatus15 and QD31
 * selects DrawerStatus6. It does so only when CartConfiguration and that status provider have both
 * been received. rowsOf flattens either status layout into RowView rows of drawer numbers, open
 * flags and faults, which the table, JSON, update-line and watch-row functions then print. Event
 * codes become words through a fixed table, and isHiddenValue keeps a set drawer-event PIN out of
 * every printed value.
 */
#include "tools/status/DrawerSummary.h"

#include "common/state/Providers.h"

#include <Poco/JSON/Array.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <sstream>

namespace Cartivo::Status {

namespace {

struct EventWords {
    int code;
    const char* words;
};
// Event codes paired with their words; eventWords searches this table.
constexpr EventWords Events[] = {
    {10, "PIN accepted"},
    {30, "drawer opened after an accepted PIN"},
    {31, "drawer closed"},
    {40, "PIN refused"},
    {41, "drawer open too long"},
    {42, "drawer opened without an accepted PIN"},
    {144, "drawer controller fault"},
};

// Linear search of Events; any code not in the table, 0 included, falls back to "unknown event".
const char* eventWords(int code)
{
    for (const auto& e : Events)
        if (e.code == code)
            return e.words;
    return "unknown event";
}

// Reads a parameter as a 32-bit integer whatever its kind; every count, flag and code in this file
// goes through it.
int intOf(const StateProvider& provider, int index)
{
    return provider.parameter(index).value().asInt32();
}

// One row of the fitted unit: its drawers' numbers, open flags and fault.
struct RowView {
    // Row number from 1, as the loop counter in rowsOf sets it.
    int row = 0;
    // drawers, open and faults run in parallel: index i of each describes the same drawer, and
    // rowsOf pushes to all three together so their lengths stay equal.
    std::vector<int> drawers;
    std::vector<bool> open;
    std::vector<bool> faults;
    // Fault of the whole row; only DrawerStatus15 sets it, and DrawerStatus6 rows leave it false.
    bool rowFault = false;
};

std::vector<RowView> rowsOf(const StateProvider& status)
{
    std::vector<RowView> rows;
    // DrawerStatus15 gives every row three fixed drawer numbers: position p of row r is drawer
    // 3*(r-1)+p. For example, row 2 with a count of 2 holds drawers 4 and 5, and number 6 is
    // skipped.
    if (status.type() == ProviderType::DrawerStatus15) {
        for (int r = 1; r <= DrawerStatus15Index::RowCount; ++r) {
            RowView view;
            view.row = r;
            view.rowFault = intOf(status, DrawerStatus15Index::drawerRowFault(r)) != 0;
            // The reported count is clamped to 0..3, so a negative or oversized value yields no
            // drawers or three, never a number past the row's own three.
            const int count = std::clamp(intOf(status, DrawerStatus15Index::drawerCountRow(r)), 0, 3);
            for (int p = 1; p <= count; ++p) {
                const int n = 3 * (r - 1) + p;
                view.drawers.push_back(n);
                view.open.push_back(intOf(status, DrawerStatus15Index::drawer(n)) != 0);
                // This provider reports only a row fault, so each drawer's own fault reads false.
                view.faults.push_back(false);
            }
            rows.push_back(view);
        }
    } else if (status.type() == ProviderType::DrawerStatus6) {
        // DrawerStatus6 numbers drawers consecutively across rows: with counts 2 and 3, row 1
        // holds drawers 1 and 2 and row 2 holds 3, 4 and 5.
        int next = 1;
        for (int r = 1; r <= DrawerStatus6Index::RowCount; ++r) {
            RowView view;
            view.row = r;
            const int count = std::clamp(intOf(status, DrawerStatus6Index::drawerCountRow(r)), 0, 3);
            // Stops at DrawerCount even when the row counts add up to more, so later rows may come
            // out shorter or empty.
            for (int i = 0; i < count && next <= DrawerStatus6Index::DrawerCount; ++i, ++next) {
                view.drawers.push_back(next);
                view.open.push_back(intOf(status, DrawerStatus6Index::drawer(next)) != 0);
                view.faults.push_back(intOf(status, DrawerStatus6Index::drawerFault(next)) != 0);
            }
            rows.push_back(view);
        }
    }
    // Empty for any other provider type.
    return rows;
}

// The status provider of the fitted unit, or null.
const StateProvider* fittedStatus(const ProviderSource& providers, ReceivedSet received, std::string& type)
{
    // A configuration object that exists but has not been received counts as absent, like a
    // missing one.
    const StateProvider* config = providers(ProviderType::CartConfiguration);
    if (!config || !(received & receivedBit(ProviderType::CartConfiguration)))
        return nullptr;
    // type is written here, before the status check below may still return null.
    type = std::string(config->parameter(CartConfigurationIndex::DrawerType).value().text());
    // Only these two exact texts select a provider; any other drawer type, an empty one included,
    // means no controller.
    const ProviderType statusType = type == "QD33" ? ProviderType::DrawerStatus15
        : type == "QD31"                          ? ProviderType::DrawerStatus6
                                                  : ProviderType::None;
    if (statusType == ProviderType::None || !(received & receivedBit(statusType)))
        return nullptr;
    return providers(statusType);
}

// Formats seconds since 1970 as UTC; 0 or a negative value reads "no time" rather than a 1970
// date.
std::string timeText(std::int64_t seconds)
{
    if (seconds <= 0)
        return "no time";
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    // The 32-byte buffer holds the 23 characters this format produces for a four-digit year.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
}

std::string eventText(const StateProvider& event)
{
    const int code = intOf(event, DrawerEventIndex::EventCode);
    std::ostringstream out;
    out << eventWords(code) << " (" << code << ")";
    // Only the controller-fault code carries a fault number, e.g. "drawer controller fault (144),
    // fault 3, row 2, drawer 5, ...".
    if (code == 144)
        out << ", fault " << intOf(event, DrawerEventIndex::FaultCode);
    const int row = intOf(event, DrawerEventIndex::RowNumber);
    // Row 0 means the event names no drawer, so row and drawer are both left out.
    if (row > 0)
        out << ", row " << row << ", drawer " << intOf(event, DrawerEventIndex::DrawerNum);
    out << ", " << timeText(event.parameter(DrawerEventIndex::EventDate).value().asTime());
    return out.str();
}

std::string rowText(const RowView& row)
{
    // Example: drawers 4 and 5 with 5 open and a row fault read "4 closed, 5 OPEN; row fault".
    if (row.drawers.empty())
        return "no drawers";
    std::ostringstream out;
    for (std::size_t i = 0; i < row.drawers.size(); ++i)
        out << (i ? ", " : "") << row.drawers[i] << (row.open[i] ? " OPEN" : " closed")
            << (row.faults[i] ? " (fault)" : "");
    if (row.rowFault)
        out << "; row fault";
    return out.str();
}

void line(std::ostringstream& out, const std::string& label, const std::string& value)
{
    // Pads the label to 20 characters, or adds one space when it already has 20 or more, so values
    // line up; the width counts bytes, not terminal columns.
    out << "  " << label << std::string(label.size() < 20 ? 20 - label.size() : 1, ' ') << value << '\n';
}

} // namespace

// True only for a DrawerEvent's Pin with non-empty text, so an empty PIN still prints as empty
// while a set one is replaced by "(hidden)" in both the table and the JSON.
bool isHiddenValue(const StateProvider& provider, int index)
{
    return provider.type() == ProviderType::DrawerEvent && index == DrawerEventIndex::Pin
        && !provider.parameter(index).value().text().empty();
}

std::string formatDrawerSummary(const ProviderSource& providers, ReceivedSet received)
{
    // Empty before CartConfiguration arrives, which lets formatTable leave out the whole section.
    if (!(received & receivedBit(ProviderType::CartConfiguration)))
        return {};
    std::ostringstream out;
    out << "Drawers\n";
    std::string type;
    const StateProvider* status = fittedStatus(providers, received, type);
    // Covers both a drawer type that is neither QD31 nor QD33 and a status provider not received
    // yet.
    if (!status) {
        line(out, "Controller", "not connected");
        return out.str();
    }
    // Non-null here, because fittedStatus returns a status only after finding the configuration.
    const StateProvider* config = providers(ProviderType::CartConfiguration);
    line(out, "Controller",
         type + ", configuration " + std::string(config->parameter(CartConfigurationIndex::DrawerConfig).value().text()));
    for (const auto& row : rowsOf(*status))
        line(out, "Row " + std::to_string(row.row), rowText(row));
    const StateProvider* event = providers(ProviderType::DrawerEvent);
    // An event provider that exists but has not been received reads "none since connecting".
    line(out, "Last event",
         event && (received & receivedBit(ProviderType::DrawerEvent)) ? eventText(*event) : "none since connecting");
    return out.str();
}

Poco::JSON::Object::Ptr drawerSummaryJson(const ProviderSource& providers, ReceivedSet received)
{
    // Keys come out in insertion order: controller, configuration, rows, lastEvent.
    Poco::JSON::Object::Ptr summary = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    std::string type;
    const StateProvider* status = fittedStatus(providers, received, type);
    summary->set("controller", status ? type : std::string("not connected"));
    // Without a fitted, received status the object holds only "controller".
    if (!status)
        return summary;
    const StateProvider* config = providers(ProviderType::CartConfiguration);
    summary->set("configuration", std::string(config->parameter(CartConfigurationIndex::DrawerConfig).value().text()));
    Poco::JSON::Array::Ptr rows = new Poco::JSON::Array();
    for (const auto& row : rowsOf(*status)) {
        Poco::JSON::Object::Ptr r = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
        r->set("row", row.row);
        r->set("fault", row.rowFault);
        Poco::JSON::Array::Ptr drawers = new Poco::JSON::Array();
        for (std::size_t i = 0; i < row.drawers.size(); ++i) {
            Poco::JSON::Object::Ptr d = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
            d->set("drawer", row.drawers[i]);
            // Converts the vector<bool> element proxy to a plain bool before storing it.
            d->set("open", static_cast<bool>(row.open[i]));
            d->set("fault", static_cast<bool>(row.faults[i]));
            drawers->add(d);
        }
        r->set("drawers", drawers);
        rows->add(r);
    }
    summary->set("rows", rows);
    const StateProvider* event = providers(ProviderType::DrawerEvent);
    if (event && (received & receivedBit(ProviderType::DrawerEvent))) {
        Poco::JSON::Object::Ptr e = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
        const int code = intOf(*event, DrawerEventIndex::EventCode);
        e->set("code", code);
        e->set("event", std::string(eventWords(code)));
        // Unlike eventText, row and drawer are always present (0 when the event names none), and
        // time is the raw seconds value.
        e->set("row", intOf(*event, DrawerEventIndex::RowNumber));
        e->set("drawer", intOf(*event, DrawerEventIndex::DrawerNum));
        e->set("time", static_cast<Poco::Int64>(event->parameter(DrawerEventIndex::EventDate).value().asTime()));
        summary->set("lastEvent", e);
    }
    return summary;
}

std::string drawerUpdateLine(const StateProvider& provider)
{
    // Event updates print as a sentence; status updates list the open drawers, e.g. "  = open
    // drawers: 1, 4" or "  = open drawers: none".
    if (provider.type() == ProviderType::DrawerEvent)
        return "  = " + eventText(provider) + "\n";
    if (provider.type() != ProviderType::DrawerStatus6 && provider.type() != ProviderType::DrawerStatus15)
        return {};
    std::string open;
    for (const auto& row : rowsOf(provider))
        for (std::size_t i = 0; i < row.drawers.size(); ++i)
            if (row.open[i])
                open += (open.empty() ? "" : ", ") + std::to_string(row.drawers[i]);
    return "  = open drawers: " + (open.empty() ? std::string("none") : open) + "\n";
}

std::string drawerControllerText(const StateProvider& cartConfiguration)
{
    const std::string type(cartConfiguration.parameter(CartConfigurationIndex::DrawerType).value().text());
    // Looks only at the configuration text, not at which providers have been received.
    if (type != "QD31" && type != "QD33")
        return "Not connected";
    return type + ", configuration "
        + std::string(cartConfiguration.parameter(CartConfigurationIndex::DrawerConfig).value().text());
}

std::string drawerRowText(const StateProvider& cartConfiguration, const StateProvider& status6,
                          const StateProvider& status15, int row)
{
    const std::string_view type = cartConfiguration.parameter(CartConfigurationIndex::DrawerType).value().text();
    // Chooses the status provider by drawer type as fittedStatus does, but without checking what
    // has been received.
    const StateProvider* status = type == "QD33" ? &status15 : type == "QD31" ? &status6 : nullptr;
    if (!status)
        return "-";
    // A row past the provider's RowCount is never found and reads "-"; so does a row with neither
    // drawers nor a row fault.
    for (const auto& view : rowsOf(*status))
        if (view.row == row)
            return view.drawers.empty() && !view.rowFault ? "-" : rowText(view);
    return "-";
}

std::string lastDrawerEventText(const StateProvider& drawerEvent)
{
    // A timestamp and a code both 0 mean no event has been stored yet; if either is non-zero, the
    // event is printed.
    if (drawerEvent.parameter(DrawerEventIndex::TSTMP).value().asInt32() == 0
        && drawerEvent.parameter(DrawerEventIndex::EventCode).value().asInt32() == 0)
        return "None";
    return eventText(drawerEvent);
}

} // namespace Cartivo::Status
