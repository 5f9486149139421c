/*
 * Simulates a drawer controller that the host drives through one vendor-defined report: the first
 * data byte of each output report is a command code, and writeOutput queues any answer under the
 * same code. The controller holds PINs in (group, index) slots, a 7-digit master PIN, a clock read
 * in BCD, five drawer rows and a latch. act plays the keypad, drawers, latch and faults, raising
 * events that mostly start with the BCD time. advance moves the clock, raises one open-too-long
 * event per opening and locks the latch again after an idle period. setValue and setText configure
 * the rows, PINs and limits.
 */
#include "sim/model/Qd33Model.h"

#include "sim/model/BcdClock.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

namespace Cartivo::Sim {

namespace {

// Status bytes that answers use for accepted and refused requests.
constexpr std::uint8_t Ok = 0x80;
constexpr std::uint8_t No = 0x82;
constexpr std::size_t Groups = 16;
// Each PIN record in command 0x47 takes 5 bytes after the code and the two header bytes of the
// answer.
constexpr std::size_t RecordsPerPacket = (Qd33Model::ReportSize - 4) / 5;
// The only period codes command 0x87 accepts; each is read as BCD minutes, so 0x15 is 15 minutes.
constexpr std::uint8_t ValidAutolock[] = {0x04, 0x06, 0x10, 0x15, 0x20, 0x30};

// The drawer-count bits of a row's status byte.
std::uint8_t countBits(int drawers)
{
    // A row with no drawers falls to the default and also gets 0x10; rowStatus leaves its present
    // bit clear.
    switch (drawers) {
    case 1: return 0x00;
    case 2: return 0x18;
    case 3: return 0x08;
    default: return 0x10;
    }
}

} // namespace

Qd33Model::Qd33Model() : CommandModel({"Norvane", "QD33 Drawer Controller", "QD33-0001"}) {}

std::vector<std::uint8_t> Qd33Model::reportDescriptor() const
{
    static constexpr FeatureReportSpec Reports[] = {{ReportId, ReportSize - 1, Access::ReadWrite}};
    return buildReportDescriptor(0xff00, 0x01, {}, Reports, Reports);
}

bool Qd33Model::hasPin(const std::string& pin) const
{
    // PINs are compared padded with zeros to 7 digits, the form in which they are stored, so
    // "1234" matches a stored "1234000".
    std::string padded = pin;
    padded.resize(7, '0');
    return std::any_of(m_pins.begin(), m_pins.end(), [&](const auto& p) { return p.second == padded; });
}

bool Qd33Model::drawerOpen(int row, int position) const
{
    if (row < 1 || row > Rows || position < 0 || position > 3)
        return false;
    return m_rows[static_cast<std::size_t>(row - 1)].open[static_cast<std::size_t>(position)];
}

void Qd33Model::answer(std::uint8_t code, std::span<const std::uint8_t> payload)
{
    queueAnswer(ReportId, ReportSize, code, payload);
}

void Qd33Model::event(std::uint8_t code, std::span<const std::uint8_t> fields)
{
    answer(code, fields);
}

// An event whose bytes 2-7 are the time, followed by `after` from byte 8.
void Qd33Model::timedEvent(std::uint8_t code, std::initializer_list<std::uint8_t> after)
{
    event(code, bcdTimeThen(deviceTime(), after));
}

std::uint8_t Qd33Model::rowStatus(const Row& row) const
{
    // A row with 3 drawers and one of them open reads 0x08 | 0x80 | 0x01 = 0x89.
    std::uint8_t s = countBits(row.drawers);
    if (row.drawers > 0)
        s |= 0x80; // present
    if (std::any_of(row.open.begin(), row.open.end(), [](bool o) { return o; }))
        s |= 0x01;
    return s;
}

std::optional<Qd33Model::Slot> Qd33Model::freeSlot() const
{
    // Slots are spread evenly over the 16 groups: capacity 100 gives 7 per group, so slots run
    // (0,0)..(0,6), (1,0) and on, and the count stops after (14,1), the 100th slot.
    const std::size_t perGroup = std::max<std::size_t>(1, (m_capacity + Groups - 1) / Groups);
    std::size_t n = 0;
    for (std::size_t g = 0; g < Groups; ++g)
        for (std::size_t i = 0; i < perGroup && i < 256; ++i, ++n) {
            // A capacity of 0 returns no slot at the very first check.
            if (n >= m_capacity)
                return std::nullopt;
            const Slot slot{static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(i)};
            if (!m_pins.count(slot))
                return slot;
        }
    return std::nullopt;
}

bool Qd33Model::writeOutput(std::uint8_t id, std::span<const std::uint8_t> data)
{
    if (id != ReportId || data.empty())
        return false;
    // data[0] is the command code (report byte 1); report byte k is data[k - 1].
    std::vector<std::uint8_t> r(ReportSize, 0);
    // The copy sets r up as the report itself, so r[k] is report byte k; data beyond the report is
    // dropped, and missing bytes read as zero.
    std::copy_n(data.begin(), std::min(data.size(), ReportSize - 1), r.begin() + 1);
    const std::uint8_t code = r[1];
    // A command that takeCommand does not accept is still taken as a written report, but nothing
    // is answered.
    if (!takeCommand(code))
        return true;
    // out[i] becomes answer byte i + 2, because answer places the code in front of it.
    std::vector<std::uint8_t> out(ReportSize - 2, 0);
    auto reply = [&](std::initializer_list<std::uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), out.begin());
        answer(code, out);
    };
    switch (code) {
    case 0x20: // drawer status: bytes 3-7
        for (int k = 0; k < Rows; ++k)
            out[static_cast<std::size_t>(1 + k)] = rowStatus(m_rows[static_cast<std::size_t>(k)]);
        answer(code, out);
        return true;
    case 0x22:
        for (int i = 0; i < 8; ++i)
            out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(m_serial >> (8 * (7 - i)));
        answer(code, out);
        return true;
    case 0x23:
        // The firmware word is sent high byte first, while command 0x30 below sends its value low
        // byte first.
        reply({static_cast<std::uint8_t>(m_firmware >> 8), static_cast<std::uint8_t>(m_firmware)});
        return true;
    case 0x30:
        reply({static_cast<std::uint8_t>(m_allowedTimeOpen), static_cast<std::uint8_t>(m_allowedTimeOpen >> 8)});
        return true;
    case 0x31:
        // The time can be set only from one byte, so values above 255 cannot be set through this
        // command.
        m_allowedTimeOpen = r[2];
        reply({Ok});
        return true;
    case 0x33:
        m_mute = r[2] != 0;
        reply({Ok});
        return true;
    case 0x36:
        for (std::size_t i = 0; i < 7; ++i)
            out[i] = static_cast<std::uint8_t>(m_masterPin[i] - '0');
        answer(code, out);
        return true;
    case 0x37: { // no answer; one digit per byte from byte 2, the rest zero
        std::string pin;
        for (std::size_t i = 2; i < 9; ++i) {
            // A digit above 9 anywhere rejects the whole PIN, and the old master PIN stays.
            if (r[i] > 9)
                return true; // refused silently, as the unit does
            pin.push_back(static_cast<char>('0' + r[i]));
        }
        m_masterPin = pin;
        return true;
    }
    case 0x38: {
        const auto time = toBcdTime(deviceTime());
        std::copy(time.begin(), time.end(), out.begin());
        answer(code, out);
        return true;
    }
    case 0x39:
        // An invalid BCD time in bytes 2-7 leaves the clock unchanged and answers No.
        if (const auto t = fromBcdTime(std::span(r).subspan(2, 6))) {
            m_time = static_cast<double>(*t);
            reply({Ok});
        } else {
            reply({No});
        }
        return true;
    case 0x40:
        m_pins.clear();
        reply({Ok});
        return true;
    case 0x41: { // append: byte 3 count, packed PINs from byte 4
        const std::size_t n = r[3];
        // Errors answer with 2; up to 15 PINs fit, at 4 bytes each from byte 4.
        if (n < 1 || n > 15) {
            reply({2});
            return true;
        }
        for (std::size_t k = 0; k < n; ++k) {
            std::string pin;
            for (std::size_t d = 0; d < 7; ++d) {
                // Each PIN is 7 nibbles, high nibble first, and the low nibble of its fourth byte
                // is ignored: 0x12 0x34 0x56 0x70 gives "1234567".
                const std::uint8_t byte = r[4 + 4 * k + d / 2];
                const int nibble = d % 2 == 0 ? byte >> 4 : byte & 0x0f;
                // A digit above 7 stops the command; PINs already stored from this report stay.
                if (nibble > 7) {
                    reply({2});
                    return true;
                }
                pin.push_back(static_cast<char>('0' + nibble));
            }
            // A PIN already in the list is skipped and does not take a second slot.
            if (hasPin(pin))
                continue;
            const auto slot = freeSlot();
            if (!slot) {
                // A full list answers 1, and the PINs stored before that point stay.
                reply({1});
                return true;
            }
            m_pins[*slot] = pin;
        }
        reply({Ok});
        return true;
    }
    case 0x43: { // delete: byte 2 count, pairs from byte 4
        // At most 30 pairs are read, each a group in the low nibble of its first byte and a slot
        // index; pairs naming empty slots change nothing.
        const std::size_t n = std::min<std::size_t>(r[2], 30);
        for (std::size_t k = 0; k < n; ++k)
            m_pins.erase(Slot{static_cast<std::uint8_t>(r[4 + 2 * k] & 0x0f), r[5 + 2 * k]});
        reply({Ok});
        return true;
    }
    case 0x45:
        // The count is sent high byte first.
        reply({static_cast<std::uint8_t>(m_pins.size() >> 8), static_cast<std::uint8_t>(m_pins.size())});
        return true;
    case 0x46:
        // The iteration works on a copy, so PINs added or deleted during a read-out do not change
        // what 0x47 returns.
        m_iteration.assign(m_pins.begin(), m_pins.end());
        m_iterationAt = 0;
        reply({Ok});
        return true;
    case 0x47: {
        // n is at most what remains; reading before 0x46 or after the end gives n = 0 with the
        // last-packet flag set.
        const std::size_t n = std::min(RecordsPerPacket, m_iteration.size() - m_iterationAt);
        out[0] = static_cast<std::uint8_t>(n);
        out[1] = m_iterationAt + n >= m_iteration.size() ? 1 : 0;
        for (std::size_t k = 0; k < n; ++k) {
            const auto& [slot, pin] = m_iteration[m_iterationAt + k];
            std::uint8_t* record = out.data() + 2 + 5 * k;
            record[0] = static_cast<std::uint8_t>((pin[0] - '0') << 4 | (pin[1] - '0'));
            record[1] = static_cast<std::uint8_t>((pin[2] - '0') << 4 | (pin[3] - '0'));
            record[2] = static_cast<std::uint8_t>((pin[4] - '0') << 4 | (pin[5] - '0'));
            // The record repeats the 0x41 packing with the slot's group in the last nibble:
            // "1234567" in slot (3,9) gives 12 34 56 73 09.
            record[3] = static_cast<std::uint8_t>((pin[6] - '0') << 4 | (slot.first & 0x0f));
            record[4] = slot.second;
        }
        m_iterationAt += n;
        answer(code, out);
        return true;
    }
    case 0x84:
        if (r[2] > 1) {
            reply({No});
        } else {
            // Only mode 0 lets advance lock the latch again after the idle period.
            m_unlockMode = r[2];
            reply({Ok});
        }
        return true;
    case 0x87: {
        // All three period codes in bytes 2-4 must be valid, or none is stored.
        const bool valid = std::all_of(r.begin() + 2, r.begin() + 5, [](std::uint8_t c) {
            return std::find(std::begin(ValidAutolock), std::end(ValidAutolock), c) != std::end(ValidAutolock);
        });
        if (valid)
            std::copy(r.begin() + 2, r.begin() + 5, m_autolock.begin());
        reply({valid ? Ok : No});
        return true;
    }
    default:
        return true; // unknown commands get no answer
    }
}

double Qd33Model::autolockSeconds() const
{
    // The single-drawer period code is minutes in BCD.
    const std::uint8_t code = m_autolock[0];
    // For example, code 0x04 gives 4 minutes, 240 s, and 0x15 gives 900 s.
    return ((code >> 4) * 10 + (code & 0x0f)) * 60.0;
}

void Qd33Model::lockLatch(std::uint8_t row)
{
    // Clearing the idle time as well means a later unlock always counts its autolock period from
    // zero.
    m_unlocked = false;
    m_unlockedIdle = 0;
    timedEvent(0x68, {row});
}

void Qd33Model::advance(std::chrono::milliseconds elapsed)
{
    const double seconds = static_cast<double>(elapsed.count()) / 1000.0;
    m_time += seconds;
    bool anyOpen = false;
    for (std::size_t k = 0; k < m_rows.size(); ++k) {
        Row& row = m_rows[k];
        for (std::size_t p = 0; p < row.open.size(); ++p) {
            if (!row.open[p])
                continue;
            anyOpen = true;
            row.openFor[p] += seconds;
            // The event fires once per opening: reported is cleared only when act opens or closes
            // the drawer, and an allowed time of 0 disables it; with 20 s allowed, one 25 s
            // advance fires it then.
            if (!row.reported[p] && m_allowedTimeOpen > 0 && row.openFor[p] > m_allowedTimeOpen) {
                row.reported[p] = true;
                timedEvent(0x60, {static_cast<std::uint8_t>(k + 1)});
            }
        }
    }
    // The idle time counts only while the latch is unlocked in mode 0 with every drawer shut, and
    // act resets it whenever a drawer moves.
    if (m_unlocked && m_unlockMode == 0 && !anyOpen) {
        m_unlockedIdle += seconds;
        if (m_unlockedIdle >= autolockSeconds())
            lockLatch(0);
    }
}

int Qd33Model::positionOf(int row, const std::string& word) const
{
    const auto position = wholeNumber(word);
    const int drawers = m_rows[static_cast<std::size_t>(row - 1)].drawers;
    // A single-drawer row takes position 0 or 1 and maps both to 0; other rows take 1 to their
    // drawer count.
    if (!position || (drawers == 1 ? *position != 0 && *position != 1 : *position < 1 || *position > drawers))
        throw ModelError("row " + std::to_string(row) + " has " + std::to_string(drawers) + " drawer(s)");
    return drawers == 1 ? 0 : *position;
}

std::string Qd33Model::act(std::string_view verb, std::span<const std::string> args)
{
    auto rowOf = [this](const std::string& word) {
        const auto row = wholeNumber(word);
        if (!row || *row < 1 || *row > Rows || m_rows[static_cast<std::size_t>(*row - 1)].drawers == 0)
            throw ModelError("no drawer row '" + word + "' (rows 1 to 5 with drawers)");
        return *row;
    };
    if (verb == "keypad") {
        const std::string& pin = args[0];
        // The keypad takes 4 to 7 digits; shorter entries are padded with zeros before both
        // comparisons.
        if (pin.size() < 4 || pin.size() > 7 || !std::all_of(pin.begin(), pin.end(), ::isdigit))
            throw ModelError("a keypad entry is 4 to 7 digits");
        std::string padded = pin;
        padded.resize(7, '0');
        // The master PIN wins over the list: 2 for the master PIN, 1 for a listed PIN, 0 for a
        // refusal.
        const int auth = padded == m_masterPin ? 2 : hasPin(pin) ? 1 : 0;
        // The 14 fields are the result, the time bytes that follow it, and the 7 entered digits
        // from field 7 on.
        std::vector<std::uint8_t> fields(14, 0);
        fields[0] = static_cast<std::uint8_t>(auth);
        const auto time = toBcdTime(deviceTime());
        std::copy(time.begin(), time.end(), fields.begin() + 1);
        for (std::size_t i = 0; i < 7; ++i)
            fields[7 + i] = static_cast<std::uint8_t>(padded[i] - '0');
        event(0x62, fields);
        if (auth != 0) {
            m_unlocked = true;
            m_unlockedIdle = 0;
            // An accepted entry unlocks with row 0 in the unlock event, as no row is named.
            timedEvent(0x67, {0});
            return "PIN accepted; latch unlocked";
        }
        return "PIN refused";
    }
    if (verb == "open" || verb == "close") {
        if (args.size() != 2)
            throw ModelError("usage: " + std::string(verb) + " SLOT ROW POS");
        const int row = rowOf(args[0]);
        const int position = positionOf(row, args[1]);
        Row& r = m_rows[static_cast<std::size_t>(row - 1)];
        const bool open = verb == "open";
        r.open[static_cast<std::size_t>(position)] = open;
        // Opening or closing restarts the open time and allows a fresh open-too-long event, and
        // resets the autolock idle time.
        r.openFor[static_cast<std::size_t>(position)] = 0;
        r.reported[static_cast<std::size_t>(position)] = false;
        m_unlockedIdle = 0;
        timedEvent(open ? 0x50 : 0x51, {static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(position)});
        return "row " + std::to_string(row) + " position " + std::to_string(position) + (open ? " open" : " closed");
    }
    if (verb == "latch") {
        // Without a row argument the latch events carry row 0.
        const std::uint8_t row = args.size() > 1 ? static_cast<std::uint8_t>(rowOf(args[1])) : 0;
        if (args[0] == "lock") {
            lockLatch(row);
            return "latch locked";
        }
        if (args[0] == "unlock") {
            m_unlocked = true;
            m_unlockedIdle = 0;
            timedEvent(0x67, {row});
            return "latch unlocked";
        }
        throw ModelError("usage: latch SLOT lock|unlock [ROW]");
    }
    if (verb == "fault") {
        if (args[0] == "latch") {
            if (args.size() != 2)
                throw ModelError("usage: fault SLOT latch ROW");
            timedEvent(0x66, {static_cast<std::uint8_t>(rowOf(args[1]))});
            return "latch fault";
        }
        // Any form other than "latch" must be a single reason byte from 0 to 255, sent without a
        // time.
        const auto reasons = wholeNumber(args[0]);
        if (!reasons || *reasons < 0 || *reasons > 255 || args.size() != 1)
            throw ModelError("usage: fault SLOT REASONS (a byte: 1, 2, 4, 8, 16) or fault SLOT latch ROW");
        const std::uint8_t fields[] = {static_cast<std::uint8_t>(*reasons)};
        event(0x64, fields);
        return "controller fault";
    }
    if (verb == "leave-open") {
        const int row = rowOf(args[0]);
        // This raises the open-too-long event directly, without changing any drawer's state.
        timedEvent(0x60, {static_cast<std::uint8_t>(row)});
        return "row " + std::to_string(row) + " open too long";
    }
    // Verbs not handled here go to DeviceModel::act.
    return DeviceModel::act(verb, args);
}

void Qd33Model::setValue(std::string_view name, double value)
{
    auto whole = [&](double low, double high) { return wholeValue(name, value, low, high); };
    if (name == "allowedTimeOpen")
        m_allowedTimeOpen = static_cast<std::uint16_t>(whole(0, 255));
    else if (name == "pinCapacity")
        m_capacity = static_cast<std::size_t>(whole(0, Groups * 256));
    else if (name == "firmware")
        m_firmware = static_cast<std::uint16_t>(whole(0, 65535));
    else if (name == "time")
        m_time = static_cast<double>(whole(946684800, 4102444799));
    else if (name == "answers")
        setAnswers(whole(0, 1) != 0);
    else if (name == "alarmMute")
        m_mute = whole(0, 1) != 0;
    else
        DeviceModel::setValue(name, value);
}

void Qd33Model::setText(std::string_view name, std::string_view text)
{
    const std::string t(text);
    if (name == "config") {
        // One digit per row, 1 to 3 drawers, 0 for a row without drawers.
        if (t.size() != Rows || !digitsOnly(t, '3'))
            throw ModelError("config is five digits, one per row: 1 to 3 drawers, 0 none");
        // Loading a configuration clears every row's open state, open times and report flags.
        for (std::size_t k = 0; k < m_rows.size(); ++k)
            m_rows[k] = Row{t[k] - '0', {}, {}, {}};
    } else if (name == "masterPin") {
        if (t.size() < 4 || t.size() > 7 || !digitsOnly(t, '9'))
            throw ModelError("masterPin is 4 to 7 digits");
        m_masterPin = t;
        // The master PIN is stored padded to 7 digits, the form command 0x36 reads back.
        m_masterPin.resize(7, '0');
    } else if (name == "pins") {
        // A semicolon-separated list stored as the unit would.
        m_pins.clear();
        // The list is cleared before parsing, so a bad or excess entry leaves only the PINs stored
        // before it; empty pieces, as in "1234;;5670", are skipped.
        std::istringstream in(t);
        for (std::string pin; std::getline(in, pin, ';');) {
            if (pin.empty())
                continue;
            if (pin.size() < 4 || pin.size() > 7 || !digitsOnly(pin, '7'))
                throw ModelError("pins are 4 to 7 digits from 0 to 7, separated by ';'");
            const auto slot = freeSlot();
            if (!slot)
                throw ModelError("the PIN list is full");
            pin.resize(7, '0');
            m_pins[*slot] = pin;
        }
    } else if (name == "serial") {
        std::uint64_t serial = 0;
        // The serial is parsed as hexadecimal and must use the whole text: "1A2B" gives 0x1A2B,
        // while "1A2G" is refused.
        const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), serial, 16);
        if (t.empty() || error != std::errc{} || end != t.data() + t.size())
            throw ModelError("serial is a hexadecimal number");
        m_serial = serial;
    } else {
        DeviceModel::setText(name, text);
    }
}

std::vector<std::string> Qd33Model::valueNames() const
{
    return {"config", "allowedTimeOpen", "alarmMute", "masterPin", "pins", "pinCapacity", "serial", "firmware",
            "time", "answers"};
}

std::string Qd33Model::describe() const
{
    std::ostringstream out;
    out << "rows:";
    for (const auto& row : m_rows) {
        out << " [";
        if (row.drawers == 0)
            out << "none";
        // A single-drawer row shows position 0 and other rows positions 1 to their count; 3
        // drawers with position 2 open print "[-O-]".
        for (int p = row.drawers == 1 ? 0 : 1; row.drawers > 0 && p <= (row.drawers == 1 ? 0 : row.drawers); ++p)
            out << (row.open[static_cast<std::size_t>(p)] ? "O" : "-");
        out << "]";
    }
    out << "\nlatch: " << (m_unlocked ? "unlocked" : "locked") << "\n";
    out << "PINs: " << m_pins.size() << " of " << m_capacity << "\n";
    out << "allowed time open: " << m_allowedTimeOpen << " s\n";
    out << "alarm mute: " << (m_mute ? "on" : "off") << "\n";
    out << "answers commands: " << (answers() ? "yes" : "no") << "\n";
    return out.str();
}

} // namespace Cartivo::Sim
