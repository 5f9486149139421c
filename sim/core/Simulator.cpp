/*
 * Implements the simulated cart behind one mutex. Slots own device models, and sessions own
 * handles into slots. Most calls that reach a model first bring model time up to the clock
 * (syncLocked). Those that act on a model then drain the models' queued input reports to the
 * handles open on each slot (deliverInputLocked). Each handle records its slot's generation.
 * Unplugging bumps the generation, tells each owning session its handle is lost and erases those
 * handles. Control commands are checked against a static table for verb and word count before the
 * lock is taken. They then run in controlLocked, whose exceptions become failed results.
 */
#include "sim/core/Simulator.h"

#include "platform/hid/ReportDescriptor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace Cartivo::Sim {

// One named place on the bus. It owns its model, whether it is plugged, and the report lengths
// read once from the model's descriptor when the slot was added.
struct Simulator::Slot {
    std::string name;
    std::unique_ptr<DeviceModel> model;
    bool plugged = false;
    std::uint64_t generation = 0; // changes on every unplug, so old handles die
    // Empty when the descriptor failed to parse; open() passes it on as it is, so the client then
    // gets no lengths.
    std::optional<Platform::HidReportLengths> lengths;
    // Every feature report the host asked for or sent, answered or not.
    std::uint64_t featureReads = 0;
    std::uint64_t featureWrites = 0;
};

namespace {

// Accepts decimal, or hexadecimal after a 0x/0X prefix, and needs every character used. "0x1f"
// gives 31 and "12a" gives nullopt. A bare "0x" keeps its prefix because the size must exceed 2,
// so only the "0" parses and the leftover x rejects it.
std::optional<std::uint64_t> parseUnsigned(std::string_view text)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Rejects empty text, signs, overflow (result_out_of_range) and any trailing characters.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Turns a control word into a number. on/true give 1 and off/false give 0. Anything else must
// parse whole as a finite double, so "2.5" gives 2.5 while "2.5s", "inf" and "nan" give nullopt.
std::optional<double> parseNumber(const std::string& text)
{
    if (text == "on" || text == "true")
        return 1.0;
    if (text == "off" || text == "false")
        return 0.0;
    try {
        std::size_t used = 0;
        const double value = std::stod(text, &used);
        if (used != text.size() || !std::isfinite(value))
            return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Drops ':', ' ' and '-' anywhere, then reads the remaining digits in pairs, so "01:ff 20" gives
// {0x01, 0xff, 0x20}. Separators need not fall between bytes: "0-1ff" gives {0x01, 0xff}. No
// digits, an odd digit count or a non-hex character gives nullopt.
std::optional<std::vector<std::uint8_t>> parseHex(std::string_view text)
{
    std::vector<std::uint8_t> bytes;
    std::string digits;
    for (const char c : text)
        if (c != ':' && c != ' ' && c != '-')
            digits.push_back(c);
    if (digits.empty() || digits.size() % 2 != 0)
        return std::nullopt;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        std::uint8_t byte = 0;
        const auto [end, error] = std::from_chars(digits.data() + i, digits.data() + i + 2, byte, 16);
        // Catches a pair like "1g", where from_chars stops after one digit.
        if (error != std::errc{} || end != digits.data() + i + 2)
            return std::nullopt;
        bytes.push_back(byte);
    }
    return bytes;
}

// One row of the table that checkCommand matches words against. The usage text up to its first
// double space is the short form quoted in a usage error.
struct CommandSpec {
    std::string_view verb;
    std::size_t minWords; // verb included
    std::size_t maxWords; // 0: no limit
    std::string_view usage;
};

// A verb missing from this table is refused by checkCommand before controlLocked ever sees it.
constexpr CommandSpec Commands[] = {
    {"status", 1, 1, "status                      what is plugged and the main values of each device"},
    {"plug", 2, 2, "plug SLOT                   plug the device of the slot in (arrival notification)"},
    {"unplug", 2, 2, "unplug SLOT                 unplug it (remove-complete notification)"},
    {"ac", 2, 3, "ac on|off [SLOT]            AC input of the power module (slot power by default)"},
    {"set", 4, 0, "set SLOT REPORT VALUE       hold feature report REPORT at raw VALUE (little-endian)\n"
                  "set SLOT NAME VALUE         set a named value of the model (charge, load, cartId, ...)"},
    {"release", 3, 3, "release SLOT REPORT         let the model drive REPORT again"},
    {"advance", 2, 2, "advance SECONDS             jump model time forward"},
    {"input", 3, 3, "input SLOT HEX              queue an input report (id byte first) from the device"},
    {"keypad", 3, 3, "keypad SLOT PIN             a PIN typed on the drawer controller's keypad"},
    {"open", 3, 4, "open SLOT ROW POS           a drawer opened (QD33: row and position; QD31: open SLOT DRAWER)"},
    {"close", 3, 4, "close SLOT ROW POS          a drawer closed (QD31: close SLOT DRAWER)"},
    {"latch", 3, 4, "latch SLOT lock|unlock [ROW]  the QD33's drawer latch locks or unlocks"},
    {"fault", 3, 4, "fault SLOT REASONS          a controller fault (reasons byte); fault SLOT latch ROW|MASK"},
    {"leave-open", 3, 3, "leave-open SLOT ROW         a drawer left open too long (QD31: its drawer number)"},
    {"wifi", 2, 0, "wifi add BSSID DBM [SSID]   an access point the PC sees (signal in dBm; again: change it)\n"
                   "wifi remove BSSID           it goes out of reach\n"
                   "wifi connect BSSID          the PC connects to it (wifi disconnect: to none)\n"
                   "wifi down|up                the PC's wireless adapter is disabled or enabled\n"
                   "wifi scan-fails [on|off]    the PC's scans fail from now on (off: they work again)\n"
                   "wifi scan                   what one scan of the PC finds"},
    {"help", 1, 1, "help                        this list"},
};

} // namespace

// m_lastSync starts at construction, so model time is counted from then.
Simulator::Simulator(Platform::Clock& clock) : m_clock(clock), m_lastSync(clock.steadyNow()) {}

Simulator::~Simulator() = default;

// Reads the model's report descriptor once, before the model moves into the slot. A descriptor
// that fails to parse leaves the slot without lengths rather than refusing the device. Plugging on
// add goes through setPluggedLocked, so subscribed sessions hear an arrival.
void Simulator::addDevice(const std::string& slot, std::unique_ptr<DeviceModel> model, bool plugged)
{
    std::lock_guard lock(m_mutex);
    // Duplicate names are refused, so a name always selects exactly one slot in findSlot.
    if (slot.empty() || findSlot(slot))
        throw std::invalid_argument("slot '" + slot + "' is empty or already used");
    if (!model)
        throw std::invalid_argument("slot '" + slot + "' has no model");
    auto entry = std::make_unique<Slot>();
    entry->name = slot;
    try {
        const auto descriptor = model->reportDescriptor();
        entry->lengths = Platform::parseReportDescriptor(descriptor).lengths;
    } catch (const Platform::ReportDescriptorError&) {
        entry->lengths.reset(); // the device's capabilities cannot be read
    }
    entry->model = std::move(model);
    m_slots.push_back(std::move(entry));
    if (plugged)
        setPluggedLocked(*m_slots.back(), true);
}

// Syncs first, so time already elapsed is counted at the old scale and only later time at the new
// one. The negated comparison also rejects NaN.
void Simulator::setTimeScale(double scale)
{
    if (!(scale > 0) || !std::isfinite(scale))
        throw std::invalid_argument("time scale must be positive");
    std::lock_guard lock(m_mutex);
    syncLocked();
    m_timeScale = scale;
}

double Simulator::timeScale() const
{
    std::lock_guard lock(m_mutex);
    return m_timeScale;
}

// Syncing before fn lets it see the models at the current time. Delivering afterwards sends any
// input reports fn queued to open handles at once.
void Simulator::withModel(const std::string& slot, const std::function<void(DeviceModel&)>& fn)
{
    std::lock_guard lock(m_mutex);
    syncLocked();
    Slot* entry = findSlot(slot);
    if (!entry)
        throw std::invalid_argument("no device in slot '" + slot + "'");
    fn(*entry->model);
    deliverInputLocked();
}

std::uint32_t Simulator::openSession(SessionListener& listener)
{
    std::lock_guard lock(m_mutex);
    const std::uint32_t id = m_nextSession++;
    m_sessions[id] = Session{&listener, false};
    return id;
}

// The session's handles are erased as well, without handleLost, so nothing more reaches that
// listener.
void Simulator::closeSession(std::uint32_t session)
{
    std::lock_guard lock(m_mutex);
    m_sessions.erase(session);
    std::erase_if(m_handles, [session](const auto& entry) { return entry.second.session == session; });
}

// Unknown sessions are ignored. Only subscribed sessions receive deviceChange from
// setPluggedLocked.
void Simulator::subscribe(std::uint32_t session)
{
    std::lock_guard lock(m_mutex);
    if (const auto it = m_sessions.find(session); it != m_sessions.end())
        it->second.subscribed = true;
}

// Lists only plugged slots, each under PathPrefix plus its slot name ("sim:power"), the form
// open() takes apart again. It needs no session.
std::vector<Platform::HidDeviceInfo> Simulator::enumerate()
{
    std::lock_guard lock(m_mutex);
    syncLocked();
    std::vector<Platform::HidDeviceInfo> devices;
    for (const auto& slot : m_slots)
        if (slot->plugged)
            devices.push_back({std::string(PathPrefix) + slot->name, slot->model->vendorId(), slot->model->productId()});
    return devices;
}

// Fails for an unknown session, a path without the prefix, an unknown slot or an unplugged one.
// The handle keeps the slot's current generation, which slotOfHandle compares to refuse it after
// an unplug.
std::optional<Protocol::OpenReply> Simulator::open(std::uint32_t session, const std::string& path)
{
    std::lock_guard lock(m_mutex);
    syncLocked();
    // rfind with position 0 is a starts-with test.
    if (!m_sessions.count(session) || path.rfind(PathPrefix, 0) != 0)
        return std::nullopt;
    Slot* slot = findSlot(path.substr(PathPrefix.size()));
    if (!slot || !slot->plugged)
        return std::nullopt;
    const std::uint32_t handle = m_nextHandle++;
    m_handles[handle] = Handle{session, slot->name, slot->generation};
    Protocol::OpenReply reply;
    reply.handle = handle;
    reply.attributes = {slot->model->vendorId(), slot->model->productId(), slot->model->versionNumber()};
    reply.lengths = slot->lengths;
    return reply;
}

// A handle that belongs to another session is left open, so one session cannot close another's
// handles.
void Simulator::close(std::uint32_t session, std::uint32_t handle)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_handles.find(handle);
    if (it != m_handles.end() && it->second.session == session)
        m_handles.erase(it);
}

std::optional<std::vector<std::uint8_t>> Simulator::getFeature(std::uint32_t session, std::uint32_t handle,
                                                               std::uint8_t reportId, std::size_t length)
{
    std::lock_guard lock(m_mutex);
    syncLocked();
    Slot* slot = slotOfHandle(session, handle);
    // A zero length leaves no room for the id byte, so the call fails before the model is asked.
    if (!slot || length == 0)
        return std::nullopt;
    // Counted even when the model then has no such report, so status shows every read the host
    // attempted.
    ++slot->featureReads;
    const auto data = slot->model->getFeature(reportId);
    if (!data)
        return std::nullopt;
    // As the HID class does: the caller's buffer length, id byte first, the
    // report's bytes, zeros after them; a short buffer cuts the report.
    std::vector<std::uint8_t> report(length, 0);
    report[0] = reportId;
    // With length 4 and a 6-byte report, the buffer is {id, d0, d1, d2}. With length 8 it is {id,
    // d0..d5, 0}.
    std::copy_n(data->begin(), std::min(data->size(), length - 1), report.begin() + 1);
    deliverInputLocked();
    return report;
}

bool Simulator::setFeature(std::uint32_t session, std::uint32_t handle, std::span<const std::uint8_t> report)
{
    return writeReport(session, handle, report, &DeviceModel::setFeature);
}

bool Simulator::writeOutput(std::uint32_t session, std::uint32_t handle, std::span<const std::uint8_t> report)
{
    return writeReport(session, handle, report, &DeviceModel::writeOutput);
}

// report[0] is the report id and the rest its payload, so an empty report fails. Only writes
// through setFeature are counted, found by comparing the member pointer.
bool Simulator::writeReport(std::uint32_t session, std::uint32_t handle, std::span<const std::uint8_t> report,
                            bool (DeviceModel::*write)(std::uint8_t, std::span<const std::uint8_t>))
{
    std::lock_guard lock(m_mutex);
    syncLocked();
    Slot* slot = slotOfHandle(session, handle);
    if (!slot || report.empty())
        return false;
    if (write == &DeviceModel::setFeature)
        ++slot->featureWrites;
    const bool ok = ((*slot->model).*write)(report[0], report.subspan(1));
    deliverInputLocked();
    return ok;
}

std::optional<std::u16string> Simulator::indexedString(std::uint32_t session, std::uint32_t handle, std::uint8_t index)
{
    std::lock_guard lock(m_mutex);
    syncLocked();
    Slot* slot = slotOfHandle(session, handle);
    if (!slot)
        return std::nullopt;
    // Unlike the report calls, this does not deliver queued input afterwards.
    return slot->model->stringDescriptor(index);
}

std::size_t Simulator::openHandleCount() const
{
    std::lock_guard lock(m_mutex);
    return m_handles.size();
}

// Syntax is checked before the lock is taken, since checkCommand reads only the static table.
// Exceptions from the command (unknown slot, model errors, wifi usage) become ok=false with their
// message. Input queued during the command is delivered even when the command failed.
ControlResult Simulator::control(const std::vector<std::string>& words)
{
    if (auto problem = checkCommand(words))
        return {false, *problem};
    std::lock_guard lock(m_mutex);
    syncLocked();
    ControlResult result;
    try {
        result = controlLocked(words);
    } catch (const std::exception& e) {
        result = {false, e.what()};
    }
    deliverInputLocked();
    return result;
}

std::optional<std::string> Simulator::checkCommand(const std::vector<std::string>& words)
{
    if (words.empty())
        return "empty command (try help)";
    const auto command = std::find_if(std::begin(Commands), std::end(Commands),
                                      [&](const auto& c) { return c.verb == words[0]; });
    if (command == std::end(Commands))
        return "unknown command '" + words[0] + "' (try help)";
    // A maxWords of 0 means no upper bound. The usage text is cut at its first double space, so a
    // wrong plug gives "usage: plug SLOT".
    if (words.size() < command->minWords || (command->maxWords != 0 && words.size() > command->maxWords))
        return "usage: " + std::string(command->usage.substr(0, command->usage.find("  ")));
    return std::nullopt;
}

std::string Simulator::commandHelp()
{
    std::string text;
    for (const auto& c : Commands)
        text += std::string(c.usage) + "\n";
    return text;
}

// ---------------------------------------------------------------------------

void Simulator::syncLocked()
{
    // A clock reading that has not moved past m_lastSync is ignored and leaves m_lastSync as it
    // is.
    const auto now = m_clock.steadyNow();
    if (now <= m_lastSync)
        return;
    // Whole model milliseconds are handed on; the rest is kept for the next
    // call, so frequent requests do not lose time to rounding.
    m_pendingModelMs += std::chrono::duration<double, std::milli>(now - m_lastSync).count() * m_timeScale;
    m_lastSync = now;
    // At scale 2, 1.3 ms of clock time adds 2.6 ms: 2 ms go to the models and 0.6 ms waits. Below
    // 1 ms nothing is handed on, but the remainder keeps growing.
    const double whole = std::floor(m_pendingModelMs);
    if (whole < 1.0)
        return;
    m_pendingModelMs -= whole;
    const auto modelTime = std::chrono::milliseconds(static_cast<long long>(whole));
    // Every slot advances, plugged or not, so an unplugged model's time keeps running.
    for (auto& slot : m_slots)
        slot->model->advance(modelTime);
}

// Linear search by name; names are unique because addDevice refuses duplicates.
Simulator::Slot* Simulator::findSlot(const std::string& name)
{
    for (auto& slot : m_slots)
        if (slot->name == name)
            return slot.get();
    return nullptr;
}

// A handle is valid only for its own session, and only while its slot is plugged and still has the
// generation recorded at open.
Simulator::Slot* Simulator::slotOfHandle(std::uint32_t session, std::uint32_t handle)
{
    const auto it = m_handles.find(handle);
    if (it == m_handles.end() || it->second.session != session)
        return nullptr;
    Slot* slot = findSlot(it->second.slot);
    if (!slot || !slot->plugged || slot->generation != it->second.generation)
        return nullptr;
    return slot;
}

// Returns false and notifies no one when the state already matches. On unplug, the generation
// moves on and the model's queued input is discarded. Each handle on the slot is also reported
// lost and erased, before any notification goes out. Then each subscribed session gets an Arrival
// or RemoveComplete for an interface named from the model's ids and "sim-" plus the slot name.
bool Simulator::setPluggedLocked(Slot& slot, bool plugged)
{
    if (slot.plugged == plugged)
        return false;
    slot.plugged = plugged;
    if (!plugged) {
        ++slot.generation;
        slot.model->takeInputReports(); // what was not sent is lost with the device
        // erase returns the next iterator, so the loop increments only when it keeps an entry.
        for (auto it = m_handles.begin(); it != m_handles.end();) {
            if (it->second.slot == slot.name) {
                if (const auto session = m_sessions.find(it->second.session); session != m_sessions.end())
                    session->second.listener->handleLost(it->first);
                it = m_handles.erase(it);
            } else {
                ++it;
            }
        }
    }
    Platform::DeviceNotification notification;
    notification.eventType = plugged ? Platform::DeviceEvent::Arrival : Platform::DeviceEvent::RemoveComplete;
    notification.broadcast = Platform::DeviceBroadcast{
        Platform::DeviceTypeInterface, Platform::UsbDeviceInterfaceClass,
        Platform::usbInterfaceName(slot.model->vendorId(), slot.model->productId(), "sim-" + slot.name)};
    for (auto& [id, session] : m_sessions)
        if (session.subscribed)
            session.listener->deviceChange(notification);
    return true;
}

// Drains each plugged slot's queue and gives every report, in order, to every handle open on that
// slot, so two handles on one device both receive each report. Reports a model queues while
// unplugged stay queued until it is plugged again and a later call delivers.
void Simulator::deliverInputLocked()
{
    for (auto& slot : m_slots) {
        if (!slot->plugged)
            continue;
        for (const auto& report : slot->model->takeInputReports()) {
            for (const auto& [handle, entry] : m_handles) {
                // Skips a handle opened before an unplug, which slotOfHandle would also refuse.
                if (entry.slot != slot->name || entry.generation != slot->generation)
                    continue;
                if (const auto session = m_sessions.find(entry.session); session != m_sessions.end())
                    session->second.listener->inputReport(handle, report);
            }
        }
    }
}

// Runs a command that checkCommand already accepted, so words[1] exists for every verb that reads
// it here. Bad arguments return ok=false with a reason. Unknown slots and model errors throw, and
// control turns those into failures.
ControlResult Simulator::controlLocked(const std::vector<std::string>& words)
{
    const std::string& verb = words[0];
    auto slotNamed = [this](const std::string& name) -> Slot& {
        Slot* slot = findSlot(name);
        if (!slot)
            throw std::invalid_argument("no device in slot '" + name + "'");
        return *slot;
    };

    if (verb == "help")
        return {true, commandHelp()};
    if (verb == "status")
        return {true, statusLocked()};
    if (verb == "plug" || verb == "unplug") {
        Slot& slot = slotNamed(words[1]);
        const bool changed = setPluggedLocked(slot, verb == "plug");
        return {true, words[1] + (changed ? (verb == "plug" ? " plugged" : " unplugged")
                                          : (verb == "plug" ? " was already plugged" : " was not plugged"))};
    }
    if (verb == "ac") {
        if (words[1] != "on" && words[1] != "off")
            return {false, "usage: ac on|off [SLOT]"};
        // Without a slot word, the command goes to the slot named "power".
        Slot& slot = slotNamed(words.size() > 2 ? words[2] : "power");
        slot.model->setValue("ac", words[1] == "on" ? 1.0 : 0.0);
        return {true, "ac " + words[1]};
    }
    if (verb == "set") {
        Slot& slot = slotNamed(words[1]);
        // A report id (decimal or 0x hex) as the third word selects the raw-report form; any other
        // word is a value name. So "set power 0x0c 500" pins report 12 at 500, while "set power
        // charge 80" sets the named value.
        if (const auto report = parseUnsigned(words[2])) {
            if (*report > 255)
                return {false, "report id " + words[2] + " is not between 0 and 255"};
            if (words.size() != 4)
                return {false, "usage: set SLOT REPORT VALUE"};
            const auto value = parseUnsigned(words[3]);
            if (!value)
                return {false, "value '" + words[3] + "' is not an unsigned integer"};
            slot.model->pinReport(static_cast<std::uint8_t>(*report), *value);
            return {true, words[1] + " report " + words[2] + " held at " + std::to_string(*value)};
        }
        // The value words are joined back with single spaces, so a text value may contain spaces.
        std::string text;
        for (std::size_t i = 3; i < words.size(); ++i)
            text += (i > 3 ? " " : "") + words[i];
        // Only a single value word is tried as a number; with more words the value goes straight
        // to setText.
        const auto number = words.size() == 4 ? parseNumber(words[3]) : std::nullopt;
        if (number) {
            try {
                slot.model->setValue(words[2], *number);
                return {true, words[1] + " " + words[2] + " = " + words[3]};
            } catch (const ModelError& numeric) {
                // Maybe a text value that looks like a number (a cart id).
                try {
                    slot.model->setText(words[2], text);
                } catch (const ModelError&) {
                    // If the text form is refused as well, the caller sees setValue's error, not
                    // setText's.
                    throw numeric;
                }
                return {true, words[1] + " " + words[2] + " = \"" + text + "\""};
            }
        }
        slot.model->setText(words[2], text);
        return {true, words[1] + " " + words[2] + " = \"" + text + "\""};
    }
    if (verb == "release") {
        Slot& slot = slotNamed(words[1]);
        const auto report = parseUnsigned(words[2]);
        if (!report || *report > 255)
            return {false, "report id '" + words[2] + "' is not between 0 and 255"};
        slot.model->releaseReport(static_cast<std::uint8_t>(*report));
        return {true, words[1] + " report " + words[2] + " released"};
    }
    if (verb == "advance") {
        const auto seconds = parseNumber(words[1]);
        // The upper bound is 315,360,000 seconds, which keeps the millisecond count far inside
        // long long.
        if (!seconds || *seconds < 0 || *seconds > 10.0 * 365 * 86400)
            return {false, "advance takes a number of seconds (0 to ten years)"};
        // Fractions below a millisecond are dropped, so 1.2345 gives 1234 ms. This jump ignores
        // m_timeScale and m_pendingModelMs and advances every slot, plugged or not.
        const auto modelTime = std::chrono::milliseconds(static_cast<long long>(*seconds * 1000.0));
        for (auto& slot : m_slots)
            slot->model->advance(modelTime);
        return {true, "advanced " + words[1] + " s"};
    }
    if (verb == "keypad" || verb == "open" || verb == "close" || verb == "latch" || verb == "fault"
        || verb == "leave-open") {
        Slot& slot = slotNamed(words[1]);
        // These verbs act on the device itself, so they need it plugged. act() gets the words
        // after the slot name.
        if (!slot.plugged)
            return {false, words[1] + " is not plugged"};
        return {true, slot.model->act(verb, std::span<const std::string>(words).subspan(2))};
    }
    if (verb == "wifi")
        return {true, m_wifi.command(std::span<const std::string>(words).subspan(1))};
    if (verb == "input") {
        Slot& slot = slotNamed(words[1]);
        const auto bytes = parseHex(words[2]);
        if (!bytes)
            return {false, "input takes the report as hexadecimal bytes, id byte first"};
        // Only queued here; control's deliverInputLocked sends it on if the slot is plugged,
        // otherwise it waits.
        slot.model->queueInputReport(*bytes);
        return {true, "input report queued"};
    }
    return {false, "unknown command '" + verb + "'"};
}

// One block per slot in the order added: name, kind, ids as four hex digits, plug state, the
// model's describe() lines indented by two spaces, and the feature counters once either is
// nonzero. The Wi-Fi state comes last.
std::string Simulator::statusLocked() const
{
    std::ostringstream out;
    if (m_slots.empty())
        out << "no devices\n";
    for (const auto& slot : m_slots) {
        char ids[32];
        std::snprintf(ids, sizeof ids, "0x%04x/0x%04x", slot->model->vendorId(), slot->model->productId());
        out << slot->name << ": " << slot->model->kind() << " " << ids << " "
            << (slot->plugged ? "plugged" : "unplugged") << "\n";
        std::istringstream lines(slot->model->describe());
        for (std::string line; std::getline(lines, line);)
            out << "  " << line << "\n";
        if (slot->featureReads || slot->featureWrites)
            out << "  feature reports: " << slot->featureReads << " read, " << slot->featureWrites << " written\n";
    }
    out << "wifi: " << m_wifi.describe();
    return out.str();
}

} // namespace Cartivo::Sim
