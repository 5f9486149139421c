/*
 * Turns scenario JSON into a checked Scenario, applies its devices, access points and time scale
 * to a Simulator, and plays its timeline. parseScenario bounds the size and nesting of the text
 * before Poco's parser runs, then walks the object with the helpers above it, each of which throws
 * ScenarioError naming the path of the bad value, such as "devices[1].values.speed". applyScenario
 * turns parsed devices into models and access points into "wifi" control commands. ScenarioPlayer
 * then replays the sorted timeline against the clock, counting scenario time from its own
 * construction.
 */
#include "sim/core/Scenario.h"

#include "platform/diag/Diagnostics.h"
#include "sim/model/ModelRegistry.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

namespace Cartivo::Sim {

namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;

// MaxDepth counts open braces and brackets together; MaxScenarioSize is 4 MiB of text, checked
// before anything is scanned.
constexpr int MaxDepth = 32;
constexpr std::size_t MaxScenarioSize = 4 * 1024 * 1024;

// Deep nesting is refused before the parser sees it, so no input can make
// the parser recurse far.
void checkNesting(std::string_view text)
{
    // Brackets inside strings are skipped by tracking whether the scan is within quotes and
    // whether the previous character was a backslash, so a string holding "\"[[[" adds no depth.
    // Example: {"a":[[1]]} reaches depth 3, while 33 nested arrays throw at the 33rd '['.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[') {
            if (++depth > MaxDepth)
                throw ScenarioError("scenario nests deeper than " + std::to_string(MaxDepth) + " levels");
        } else if (c == '}' || c == ']')
            --depth;
    }
}

// Throws on the first key not in allowed, listing the allowed names comma-separated so the message
// shows every accepted spelling; an object with no keys passes.
void onlyKeys(const Object& object, const std::string& where, std::initializer_list<std::string_view> allowed)
{
    for (const auto& [key, value] : object) {
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
            std::string list;
            for (const auto name : allowed)
                list += (list.empty() ? "" : ", ") + std::string(name);
            throw ScenarioError(where + ": unknown key '" + key + "' (allowed: " + list + ")");
        }
    }
}

// An absent optional key yields an empty string, so callers cannot tell absent from "", while a
// present key of any other JSON type throws.
std::string stringField(const Object& object, const std::string& key, const std::string& where, bool required)
{
    if (!object.has(key)) {
        if (required)
            throw ScenarioError(where + ": '" + key + "' is missing");
        return {};
    }
    const auto value = object.get(key);
    if (!value.isString())
        throw ScenarioError(where + "." + key + ": must be a string");
    return value.toString();
}

// true and false are taken as 1 and 0, so a boolean is accepted wherever a number is; other
// numeric values are converted to double and NaN or infinity is refused.
double numberValue(const Poco::Dynamic::Var& value, const std::string& where)
{
    if (value.isBoolean())
        return value.extract<bool>() ? 1.0 : 0.0;
    if (!value.isNumeric())
        throw ScenarioError(where + ": must be a number");
    const double number = value.convert<double>();
    if (!std::isfinite(number))
        throw ScenarioError(where + ": must be a finite number");
    return number;
}

// Splits on any run of whitespace, so "wifi  add" gives two words and an empty or blank text gives
// none.
std::vector<std::string> splitWords(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// Accepts only JSON integers, not booleans or fractions; a signed value below zero is rejected
// before the unsigned conversion.
std::uint64_t unsignedValue(const Poco::Dynamic::Var& value, const std::string& where)
{
    if (!value.isInteger() || value.isBoolean())
        throw ScenarioError(where + ": must be an unsigned integer");
    if (value.isSigned() && value.convert<std::int64_t>() < 0)
        throw ScenarioError(where + ": must be an unsigned integer");
    return value.convert<std::uint64_t>();
}

ScenarioDevice parseDevice(const Object& object, const std::string& where)
{
    // Keys are checked first, so a misspelt key is reported before any missing or wrong value.
    onlyKeys(object, where, {"slot", "model", "plugged", "values", "reports"});
    ScenarioDevice device;
    device.slot = stringField(object, "slot", where, true);
    device.model = stringField(object, "model", where, true);
    // The slot must be one non-empty word free of '/' and ':'; uniqueness across devices is
    // checked by parseScenario.
    if (device.slot.empty() || device.slot.find_first_of(" \t\n/:") != std::string::npos)
        throw ScenarioError(where + ".slot: must be one word without '/' or ':'");
    if (object.has("plugged")) {
        const auto plugged = object.get("plugged");
        if (!plugged.isBoolean())
            throw ScenarioError(where + ".plugged: must be true or false");
        device.plugged = plugged.extract<bool>();
    }
    if (object.has("values")) {
        const auto values = object.getObject("values");
        if (!values)
            throw ScenarioError(where + ".values: must be an object");
        for (const auto& [name, value] : *values) {
            const std::string at = where + ".values." + name;
            // Strings go to texts and everything else through numberValue, so a boolean value is
            // stored as 1 or 0 and null, arrays or objects throw.
            if (value.isString())
                device.texts.emplace_back(name, value.toString());
            else
                device.values.emplace_back(name, numberValue(value, at));
        }
    }
    if (object.has("reports")) {
        const auto reports = object.getObject("reports");
        if (!reports)
            throw ScenarioError(where + ".reports: must be an object");
        for (const auto& [key, value] : *reports) {
            const std::string at = where + ".reports." + key;
            // The key must be a whole number: stoi reports how many characters it read, so "12"
            // gives 12 while "12x" or "0x10" leave characters over and become -1; keys stoi cannot
            // read at all, or beyond int, throw and also become -1.
            int id = -1;
            try {
                std::size_t used = 0;
                id = std::stoi(key, &used);
                if (used != key.size())
                    id = -1;
            } catch (const std::exception&) {
                id = -1;
            }
            // 256 and -1 both land here; the report value itself must then be an unsigned integer.
            if (id < 0 || id > 255)
                throw ScenarioError(at + ": the key must be a report id between 0 and 255");
            device.reports.emplace_back(static_cast<std::uint8_t>(id), unsignedValue(value, at));
        }
    }
    return device;
}

ScenarioStep parseStep(const Object& object, const std::string& where)
{
    onlyKeys(object, where, {"at", "command", "note"});
    ScenarioStep step;
    if (!object.has("at"))
        throw ScenarioError(where + ": 'at' is missing");
    // "at" goes through numberValue, so it may be fractional (2.5 s) but must be present and not
    // negative.
    step.at = numberValue(object.get("at"), where + ".at");
    if (step.at < 0)
        throw ScenarioError(where + ".at: must not be negative");
    if (!object.has("command"))
        throw ScenarioError(where + ": 'command' is missing");
    const auto command = object.get("command");
    // A string command is split on whitespace; an array is taken word by word with each element
    // required to be a string, so a word containing spaces can only be given in the array form.
    if (command.isString()) {
        step.command = splitWords(command.toString());
    } else if (const auto words = object.getArray("command")) {
        for (std::size_t i = 0; i < words->size(); ++i) {
            const auto word = words->get(static_cast<unsigned>(i));
            if (!word.isString())
                throw ScenarioError(where + ".command[" + std::to_string(i) + "]: must be a string");
            step.command.push_back(word.toString());
        }
    } else {
        throw ScenarioError(where + ".command: must be a string or an array of strings");
    }
    // checkCommand returns a problem text when the words are not a valid control command, so a bad
    // step fails when the scenario is loaded rather than when its time comes.
    if (const auto problem = Simulator::checkCommand(step.command))
        throw ScenarioError(where + ".command: " + *problem);
    return step;
}

ScenarioAccessPoint parseAccessPoint(const Object& object, const std::string& where)
{
    onlyKeys(object, where, {"bssid", "ssid", "signal", "connected"});
    ScenarioAccessPoint point;
    point.bssid = stringField(object, "bssid", where, true);
    if (!AccessPoints::parseBssid(point.bssid))
        throw ScenarioError(where + ".bssid: must be six hexadecimal bytes like 00:1a:2b:3c:4d:5e");
    point.ssid = stringField(object, "ssid", where, false);
    if (!object.has("signal"))
        throw ScenarioError(where + ": 'signal' is missing");
    const double signal = numberValue(object.get("signal"), where + ".signal");
    // The signal must be a whole number from -120 to 0 inclusive: -60 passes, -60.5 fails the
    // floor test and 5 fails the range.
    if (signal != std::floor(signal) || signal < -120 || signal > 0)
        throw ScenarioError(where + ".signal: must be a whole number of dBm from -120 to 0");
    point.signalDbm = static_cast<int>(signal);
    if (object.has("connected")) {
        const auto connected = object.get("connected");
        if (!connected.isBoolean())
            throw ScenarioError(where + ".connected: must be true or false");
        point.connected = connected.extract<bool>();
    }
    return point;
}

} // namespace

Scenario parseScenario(std::string_view json)
{
    // The size limit and nesting check run before the text is copied into a std::string and
    // parsed.
    if (json.size() > MaxScenarioSize)
        throw ScenarioError("scenario larger than " + std::to_string(MaxScenarioSize) + " bytes");
    checkNesting(json);
    Object::Ptr root;
    try {
        Poco::JSON::Parser parser;
        const auto parsed = parser.parse(std::string(json));
        // A top-level array or scalar is valid JSON but refused here; the ScenarioError catch
        // below passes this message through unchanged instead of wrapping it as invalid JSON.
        if (parsed.type() != typeid(Object::Ptr))
            throw ScenarioError("a scenario is a JSON object");
        root = parsed.extract<Object::Ptr>();
    } catch (const ScenarioError&) {
        throw;
    } catch (const Poco::Exception& e) {
        throw ScenarioError("not valid JSON: " + e.displayText());
    } catch (const std::exception& e) {
        throw ScenarioError(std::string("not valid JSON: ") + e.what());
    }
    if (!root)
        throw ScenarioError("a scenario is a JSON object");

    Scenario scenario;
    try {
        // "description" is allowed but not read, and "name" is optional.
        onlyKeys(*root, "scenario", {"name", "description", "timeScale", "devices", "accessPoints", "timeline"});
        scenario.name = stringField(*root, "name", "scenario", false);
        if (root->has("timeScale")) {
            scenario.timeScale = numberValue(root->get("timeScale"), "timeScale");
            // timeScale must lie in (0, 1000000]; runDue divides by it to find the next due time,
            // so zero cannot get through.
            if (scenario.timeScale <= 0 || scenario.timeScale > 1e6)
                throw ScenarioError("timeScale: must be above 0 and at most 1000000");
        }
        if (!root->has("devices"))
            throw ScenarioError("scenario: 'devices' is missing");
        const auto devices = root->getArray("devices");
        if (!devices)
            throw ScenarioError("devices: must be an array");
        std::set<std::string> slots;
        for (std::size_t i = 0; i < devices->size(); ++i) {
            const std::string where = "devices[" + std::to_string(i) + "]";
            const auto device = devices->getObject(static_cast<unsigned>(i));
            if (!device)
                throw ScenarioError(where + ": must be an object");
            scenario.devices.push_back(parseDevice(*device, where));
            // The slot is checked after its device is parsed, so a device that is bad in other
            // ways reports that problem first; the later of two devices sharing a slot is the one
            // named.
            if (!slots.insert(scenario.devices.back().slot).second)
                throw ScenarioError(where + ".slot: '" + scenario.devices.back().slot + "' is used twice");
        }
        if (root->has("accessPoints")) {
            const auto points = root->getArray("accessPoints");
            if (!points)
                throw ScenarioError("accessPoints: must be an array");
            for (std::size_t i = 0; i < points->size(); ++i) {
                const std::string where = "accessPoints[" + std::to_string(i) + "]";
                const auto point = points->getObject(static_cast<unsigned>(i));
                if (!point)
                    throw ScenarioError(where + ": must be an object");
                scenario.accessPoints.push_back(parseAccessPoint(*point, where));
            }
        }
        if (root->has("timeline")) {
            const auto timeline = root->getArray("timeline");
            if (!timeline)
                throw ScenarioError("timeline: must be an array");
            for (std::size_t i = 0; i < timeline->size(); ++i) {
                const std::string where = "timeline[" + std::to_string(i) + "]";
                const auto step = timeline->getObject(static_cast<unsigned>(i));
                if (!step)
                    throw ScenarioError(where + ": must be an object");
                scenario.timeline.push_back(parseStep(*step, where));
            }
        }
    } catch (const ScenarioError&) {
        throw;
    } catch (const Poco::Exception& e) {
        // Poco exceptions thrown while reading the tree are rewrapped with a "scenario:" prefix,
        // so callers only ever see ScenarioError.
        throw ScenarioError("scenario: " + e.displayText());
    } catch (const std::exception& e) {
        throw ScenarioError(std::string("scenario: ") + e.what());
    }
    // stable_sort keeps steps with equal "at" in file order, so two commands at 5 s run in the
    // order written.
    std::stable_sort(scenario.timeline.begin(), scenario.timeline.end(),
                     [](const auto& a, const auto& b) { return a.at < b.at; });
    return scenario;
}

Scenario loadScenarioFile(const std::filesystem::path& path)
{
    // Read in binary so the text reaches the parser byte for byte.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ScenarioError("cannot read scenario file '" + path.string() + "'");
    std::ostringstream text;
    text << in.rdbuf();
    try {
        return parseScenario(text.str());
    } catch (const ScenarioError& e) {
        // Any parse error gets the file path in front, so messages read "path:
        // timeline[2].command: ...".
        throw ScenarioError(path.string() + ": " + e.what());
    }
}

void applyScenario(Simulator& simulator, const Scenario& scenario)
{
    simulator.setTimeScale(scenario.timeScale);
    // Devices are added one at a time with no undo, so when a later device throws, the earlier
    // ones stay in the simulator.
    for (std::size_t i = 0; i < scenario.devices.size(); ++i) {
        const auto& device = scenario.devices[i];
        const std::string where = "devices[" + std::to_string(i) + "]";
        std::unique_ptr<DeviceModel> model;
        try {
            // Settings apply in the order numbers, texts, then pinned reports; a ModelError from
            // createModel or any setter is rewrapped with the device's index.
            model = createModel(device.model);
            for (const auto& [name, value] : device.values)
                model->setValue(name, value);
            for (const auto& [name, text] : device.texts)
                model->setText(name, text);
            for (const auto& [id, value] : device.reports)
                model->pinReport(id, value);
        } catch (const ModelError& e) {
            throw ScenarioError(where + ": " + e.what());
        }
        try {
            // The model is moved in only after all its settings succeeded; an invalid_argument
            // from addDevice is reported with the device index.
            simulator.addDevice(device.slot, std::move(model), device.plugged);
        } catch (const std::invalid_argument& e) {
            throw ScenarioError(where + ": " + e.what());
        }
    }
    for (std::size_t i = 0; i < scenario.accessPoints.size(); ++i) {
        const auto& point = scenario.accessPoints[i];
        // Builds "wifi add BSSID SIGNAL SSID...": the SSID is split into words, so an empty SSID
        // adds none and runs of spaces collapse. Example: bssid 00:1a:2b:3c:4d:5e, signal -60,
        // ssid "Shop Wifi" gives wifi add 00:1a:2b:3c:4d:5e -60 Shop Wifi.
        std::vector<std::string> add = {"wifi", "add", point.bssid, std::to_string(point.signalDbm)};
        for (auto& word : splitWords(point.ssid))
            add.push_back(std::move(word));
        auto result = simulator.control(add);
        // Connect runs only when the add succeeded; whichever command failed supplies the error
        // text.
        if (result.ok && point.connected)
            result = simulator.control({"wifi", "connect", point.bssid});
        if (!result.ok)
            throw ScenarioError("accessPoints[" + std::to_string(i) + "]: " + result.text);
    }
}

// ---------------------------------------------------------------------------

ScenarioPlayer::ScenarioPlayer(Simulator& simulator, const Scenario& scenario, Platform::Clock& clock)
    : m_simulator(simulator), m_steps(scenario.timeline), m_timeScale(scenario.timeScale), m_clock(clock),
      m_start(clock.steadyNow())
{
}

// Real seconds since construction times the scale give scenario seconds: with timeScale 10, 3 s
// after construction elapsed is 30, so every step with at up to 30 runs now. Each step runs once
// because m_next only moves forward, and a failing step is only logged at Warning instead of Info.
std::optional<Platform::Clock::SteadyTime> ScenarioPlayer::runDue()
{
    const auto elapsed = std::chrono::duration<double>(m_clock.steadyNow() - m_start).count() * m_timeScale;
    while (m_next < m_steps.size() && m_steps[m_next].at <= elapsed) {
        const auto& step = m_steps[m_next++];
        const auto result = m_simulator.control(step.command);
        std::string text;
        for (const auto& word : step.command)
            text += (text.empty() ? "" : " ") + word;
        // The time in the message is truncated to whole seconds, so a step at 2.5 s is logged "at
        // 2 s".
        Platform::diagnostic(result.ok ? Platform::Severity::Info : Platform::Severity::Warning,
                             "scenario at " + std::to_string(static_cast<long long>(step.at)) + " s: " + text + ": "
                                 + result.text);
    }
    if (m_next >= m_steps.size())
        return std::nullopt;
    // The next due time converts back to real time: a step at 45 with timeScale 10 is due 4.5 s
    // after m_start.
    const auto offset = std::chrono::duration<double>(m_steps[m_next].at / m_timeScale);
    return m_start + std::chrono::duration_cast<Platform::Clock::SteadyTime::duration>(offset);
}

void ScenarioPlayer::run(Platform::Event& stop)
{
    for (;;) {
        const auto next = runDue();
        if (!next)
            return;
        // Rounding up to milliseconds keeps the wait from ending just short of the due time; a due
        // time already past gives a negative wait, clamped to 0.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - m_clock.steadyNow());
        // Event::wait returns true when stop is set, which ends play with the remaining steps
        // unapplied.
        if (stop.wait(std::max(wait, std::chrono::milliseconds(0))))
            return;
    }
}

} // namespace Cartivo::Sim
