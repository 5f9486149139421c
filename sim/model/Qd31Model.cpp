/*
 * Plays a drawer controller that takes commands in unnumbered output reports and answers them
 * through queueAnswer under the command's code. writeOutput decodes host commands that read or set
 * the settings, the user PIN list, the master PIN and the clock, or that read the event log. act
 * plays what a person does at the unit, such as keypad entries, opening and closing drawers and
 * faults. Each such happening goes through event(), which sends it to the host and keeps it in a
 * bounded log. advance moves the clock and drives three timers: drawers left open too long, the
 * unlock after an accepted PIN, and the window for counting wrong PINs.
 */
#include "sim/model/Qd31Model.h"

#include "sim/model/BcdClock.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

namespace Cartivo::Sim {

namespace {

// Configuration byte to the drawers of row 1 and row 2.
struct Layout {
    int row1;
    int row2;
};
// Indexed by the configuration byte minus one: configuration 3 gives {1, 3}, which is four
// drawers, and configuration 5 gives six.
constexpr Layout Layouts[] = {{1, 0}, {1, 1}, {1, 3}, {3, 1}, {3, 3}, {3, 0}};
// How long an accepted PIN keeps the drawers unlocked without an opening.
constexpr double UnlockSeconds = 120;

} // namespace

Qd31Model::Qd31Model() : CommandModel({"Norvane", "QD31 Drawer Controller", "QD31-000000042"}) {}

std::vector<std::uint8_t> Qd31Model::reportDescriptor() const
{
    // One report with id 0 serves as both the input and the output report; there are no feature
    // reports.
    static constexpr FeatureReportSpec Reports[] = {{0, ReportSize - 1, Access::ReadWrite}};
    return buildReportDescriptor(0xff00, 0x01, {}, Reports, Reports);
}

int Qd31Model::drawerCount() const
{
    // m_configuration must be 1 to 6, as setValue enforces; any other value would index outside
    // Layouts.
    const Layout layout = Layouts[static_cast<std::size_t>(m_configuration - 1)];
    return layout.row1 + layout.row2;
}

bool Qd31Model::drawerOpen(int drawer) const
{
    return drawer >= 1 && drawer <= 6 && m_open[static_cast<std::size_t>(drawer - 1)];
}

void Qd31Model::answer(std::uint8_t code, std::span<const std::uint8_t> payload)
{
    queueAnswer(0, ReportSize, code, payload);
}

// Every event goes to the host at once and is also logged as its code followed by its fields, the
// form that command 0x70 reads back.
void Qd31Model::event(std::uint8_t code, std::vector<std::uint8_t> fields)
{
    answer(code, fields);
    std::vector<std::uint8_t> entry{code};
    entry.insert(entry.end(), fields.begin(), fields.end());
    m_log.push_back(std::move(entry));
    // The log keeps at most LogSize entries and drops the oldest first, so index 0 is the oldest
    // entry kept.
    if (m_log.size() > LogSize)
        m_log.pop_front();
}

// Builds event fields from the device time and the given trailing bytes through bcdTimeThen.
std::vector<std::uint8_t> Qd31Model::timed(std::initializer_list<std::uint8_t> after) const
{
    return bcdTimeThen(deviceTime(), after);
}

bool Qd31Model::writeOutput(std::uint8_t id, std::span<const std::uint8_t> data)
{
    if (id != 0 || data.empty())
        return false;
    // r[0] stays zero as the id byte, r[1] is the command code and r[2] onward are the arguments.
    // Data beyond ReportSize - 1 bytes is cut, and missing bytes read as zero.
    std::vector<std::uint8_t> r(ReportSize, 0);
    std::copy_n(data.begin(), std::min(data.size(), ReportSize - 1), r.begin() + 1);
    const std::uint8_t code = r[1];
    // A command that takeCommand declines still counts as accepted, so the host sees no refusal,
    // but nothing is answered.
    if (!takeCommand(code))
        return true;
    // The answer payload is zero-filled, so values shorter than their field leave trailing zeros.
    std::vector<std::uint8_t> out(ReportSize - 2, 0);
    auto reply = [&](std::initializer_list<std::uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), out.begin());
        answer(code, out);
    };
    auto text = [&](const std::string& value, std::size_t length) {
        std::copy_n(value.begin(), std::min(value.size(), length), out.begin());
        answer(code, out);
    };
    // Little-endian 16-bit argument from r[2] and r[3]: 0x2c, 0x01 gives 300.
    auto value16 = [&] { return static_cast<std::uint16_t>(r[2] | r[3] << 8); };
    switch (code) {
    // Bit i is set when drawer i + 1 is open, so drawers 1 and 3 open give 0x05.
    case 0x20: {
        std::uint8_t open = 0;
        for (std::size_t i = 0; i < m_open.size(); ++i)
            open |= static_cast<std::uint8_t>(m_open[i] ? 1u << i : 0u);
        reply({open});
        return true;
    }
    // Codes 0x21 to 0x23 read the configuration, the serial (up to 14 bytes) and the firmware text
    // (up to 12 bytes).
    case 0x21: reply({static_cast<std::uint8_t>(m_configuration)}); return true;
    case 0x22: text(m_serial, 14); return true;
    case 0x23: text(m_firmware, 12); return true;
    case 0x30:
        // Reads answer low byte first. The matching set commands 0x31, 0x33 and 0x35 store their
        // value and send no answer.
        reply({static_cast<std::uint8_t>(m_allowedTimeOpen), static_cast<std::uint8_t>(m_allowedTimeOpen >> 8)});
        return true;
    case 0x31: m_allowedTimeOpen = value16(); return true;
    case 0x32: reply({static_cast<std::uint8_t>(m_attempts)}); return true;
    case 0x33: m_attempts = r[2]; return true;
    case 0x34:
        reply({static_cast<std::uint8_t>(m_attemptPeriod), static_cast<std::uint8_t>(m_attemptPeriod >> 8)});
        return true;
    case 0x35: m_attemptPeriod = value16(); return true;
    // The master PIN goes out as five digit values from 0 to 9, not as ASCII characters.
    case 0x36:
        for (std::size_t i = 0; i < 5; ++i)
            out[i] = static_cast<std::uint8_t>(m_masterPin[i] - '0');
        answer(code, out);
        return true;
    case 0x37: {
        std::string pin;
        for (std::size_t i = 2; i < 7; ++i)
            pin.push_back(static_cast<char>('0' + std::min<std::uint8_t>(r[i], 9)));
        // The new master PIN is kept only when all five bytes are digit values 0 to 9; otherwise
        // the command is dropped, and neither case sends an answer.
        if (std::all_of(r.begin() + 2, r.begin() + 7, [](std::uint8_t d) { return d <= 9; }))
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
        // Sets the clock from six BCD bytes at r[2]; if fromBcdTime cannot read them, the clock
        // stays as it was.
        if (const auto t = fromBcdTime(std::span(r).subspan(2, 6)))
            m_time = static_cast<double>(*t);
        return true;
    case 0x40: m_pins.clear(); return true;
    case 0x41: {
        // Answers 0xff for a digit above 7 and 0 when the list is full. Otherwise it answers the
        // new PIN count, which is the PIN's 1-based position.
        if (!std::all_of(r.begin() + 2, r.begin() + 7, [](std::uint8_t d) { return d <= 7; })) {
            reply({0xff});
            return true;
        }
        if (m_pins.size() >= MaxPins) {
            reply({0});
            return true;
        }
        std::string pin;
        for (std::size_t i = 2; i < 7; ++i)
            pin.push_back(static_cast<char>('0' + r[i]));
        m_pins.push_back(pin);
        reply({static_cast<std::uint8_t>(m_pins.size())});
        return true;
    }
    case 0x42: {
        // The index is 0-based. An index past the list answers 0xff; otherwise the index is
        // echoed, followed by the five digit values.
        const std::size_t i = r[2];
        if (i >= m_pins.size()) {
            reply({0xff});
            return true;
        }
        out[0] = r[2];
        for (std::size_t d = 0; d < 5; ++d)
            out[1 + d] = static_cast<std::uint8_t>(m_pins[i][d] - '0');
        answer(code, out);
        return true;
    }
    case 0x70: {
        // Log index 0 is the oldest entry kept. The answer echoes the index, then the entry's code
        // and fields, cut to fit the payload.
        const std::size_t i = r[2];
        if (i >= m_log.size()) {
            reply({0xff});
            return true;
        }
        out[0] = r[2];
        const auto& entry = m_log[i];
        std::copy_n(entry.begin(), std::min(entry.size(), out.size() - 1), out.begin() + 1);
        answer(code, out);
        return true;
    }
    // Unknown codes are taken without an answer.
    default:
        return true;
    }
}

void Qd31Model::advance(std::chrono::milliseconds elapsed)
{
    // The whole elapsed time is applied at once, so however long the jump, each open drawer
    // reports 0x60 at most once per opening.
    const double seconds = static_cast<double>(elapsed.count()) / 1000.0;
    m_time += seconds;
    for (std::size_t i = 0; i < m_open.size(); ++i) {
        if (!m_open[i])
            continue;
        m_openFor[i] += seconds;
        // allowedTimeOpen 0 turns the check off. m_reported holds it to one event until the drawer
        // is opened again.
        if (!m_reported[i] && m_allowedTimeOpen > 0 && m_openFor[i] > m_allowedTimeOpen) {
            m_reported[i] = true;
            event(0x60, timed({static_cast<std::uint8_t>(i + 1)}));
        }
    }
    if (m_unlockedBy) {
        m_unlockedFor += seconds;
        // The unlock lapses UnlockSeconds after the PIN was accepted, whether or not a drawer was
        // opened.
        if (m_unlockedFor > UnlockSeconds)
            m_unlockedBy.reset();
    }
    if (m_wrongEntries > 0) {
        m_wrongWindow += seconds;
        // The wrong-entry count drops to zero once the window passes the attempt period.
        // m_wrongWindow itself is left for the keypad branch to restart.
        if (m_wrongWindow > m_attemptPeriod)
            m_wrongEntries = 0;
    }
}

int Qd31Model::drawerOf(const std::string& word) const
{
    const auto drawer = wholeNumber(word);
    // The upper bound follows the configuration, so drawer 5 is refused in a four-drawer layout.
    if (!drawer || *drawer < 1 || *drawer > drawerCount())
        throw ModelError("no drawer '" + word + "' (drawers 1 to " + std::to_string(drawerCount()) + ")");
    return *drawer;
}

std::string Qd31Model::act(std::string_view verb, std::span<const std::string> args)
{
    if (verb == "keypad") {
        const std::string& pin = args[0];
        // A keypad entry may use digits 8 and 9, but user PINs hold only 0 to 7, so such an entry
        // can match only the master PIN.
        if (pin.size() != 5 || !digitsOnly(pin, '9'))
            throw ModelError("a keypad entry on this unit is 5 digits");
        if (pin == m_masterPin || std::find(m_pins.begin(), m_pins.end(), pin) != m_pins.end()) {
            m_unlockedBy = pin;
            m_unlockedFor = 0;
            m_wrongEntries = 0;
            return "PIN accepted; drawers unlocked";
        }
        // A refused PIN is logged as 0x62 with the time and the five digit values entered.
        std::vector<std::uint8_t> fields = timed({});
        for (const char c : pin)
            fields.push_back(static_cast<std::uint8_t>(c - '0'));
        event(0x62, fields);
        // The window restarts on the first wrong entry of a run, or once it has outrun the attempt
        // period; this also covers a count that advance has already zeroed.
        if (m_wrongWindow > m_attemptPeriod || m_wrongEntries == 0)
            m_wrongWindow = 0;
        // pinAttempts 0 never locks out. With 3 attempts, the third wrong entry inside the period
        // sends 0x63, and counting starts again from zero.
        if (++m_wrongEntries >= m_attempts && m_attempts > 0) {
            m_wrongEntries = 0;
            event(0x63, timed({}));
            return "PIN refused; keypad locked out";
        }
        return "PIN refused";
    }
    if (verb == "open" || verb == "close") {
        if (args.size() != 1)
            throw ModelError("usage: " + std::string(verb) + " SLOT DRAWER");
        const int drawer = drawerOf(args[0]);
        const auto i = static_cast<std::size_t>(drawer - 1);
        const auto n = static_cast<std::uint8_t>(drawer);
        if (verb == "open") {
            m_open[i] = true;
            m_openFor[i] = 0;
            m_reported[i] = false;
            // While a PIN is still valid, an opening is logged as 0x50 with the drawer number and
            // the digits of the PIN that unlocked it.
            if (m_unlockedBy) {
                m_openedByPin[i] = true;
                std::vector<std::uint8_t> fields = timed({n});
                for (const char c : *m_unlockedBy)
                    fields.push_back(static_cast<std::uint8_t>(c - '0'));
                event(0x50, fields);
                return "drawer " + args[0] + " opened with a PIN";
            }
            m_openedByPin[i] = false;
            // Without a PIN, the 0x65 byte carries the drawer's bit plus 0x80 for an opening:
            // drawer 3 gives 0x84, and its matching close below sends 0x04.
            event(0x65, timed({static_cast<std::uint8_t>(0x80 | 1u << i)}));
            return "drawer " + args[0] + " opened without a PIN";
        }
        m_open[i] = false;
        if (m_openedByPin[i])
            event(0x51, timed({n}));
        else
            event(0x65, timed({static_cast<std::uint8_t>(1u << i)}));
        m_openedByPin[i] = false;
        // Closing the last open drawer ends the unlock at once.
        if (std::none_of(m_open.begin(), m_open.end(), [](bool o) { return o; }))
            m_unlockedBy.reset();
        return "drawer " + args[0] + " closed";
    }
    if (verb == "fault") {
        if (args[0] == "latch") {
            // latch takes a MASK byte from 0 to 255 and logs 0x66 with the time. Any other word
            // must be a reasons byte, which is logged as 0x64 without a time.
            const auto mask = args.size() == 2 ? wholeNumber(args[1]) : std::nullopt;
            if (!mask || *mask < 0 || *mask > 255)
                throw ModelError("usage: fault SLOT latch MASK");
            event(0x66, timed({static_cast<std::uint8_t>(*mask)}));
            return "latch fault";
        }
        const auto reasons = wholeNumber(args[0]);
        if (!reasons || *reasons < 0 || *reasons > 255 || args.size() != 1)
            throw ModelError("usage: fault SLOT REASONS (a byte: 1, 2, 4, 16, 64) or fault SLOT latch MASK");
        event(0x64, {static_cast<std::uint8_t>(*reasons)});
        return "controller fault";
    }
    if (verb == "leave-open") {
        const int drawer = drawerOf(args[0]);
        // Sends 0x60 on demand without changing the drawer's state or its open timer.
        event(0x60, timed({static_cast<std::uint8_t>(drawer)}));
        return "drawer " + args[0] + " open too long";
    }
    // Any other verb ends in the base's ModelError.
    return DeviceModel::act(verb, args);
}

void Qd31Model::setValue(std::string_view name, double value)
{
    // Each setting is checked by wholeValue against its range before it is stored; names not
    // handled here go to the base, which throws.
    auto whole = [&](double low, double high) { return wholeValue(name, value, low, high); };
    if (name == "configuration")
        m_configuration = static_cast<int>(whole(1, 6));
    else if (name == "allowedTimeOpen")
        m_allowedTimeOpen = static_cast<std::uint16_t>(whole(0, 65535));
    else if (name == "pinAttempts")
        m_attempts = static_cast<int>(whole(0, 255));
    else if (name == "pinAttemptPeriod")
        m_attemptPeriod = static_cast<std::uint16_t>(whole(0, 65535));
    else if (name == "time")
        m_time = static_cast<double>(whole(946684800, 4102444799));
    else if (name == "answers")
        setAnswers(whole(0, 1) != 0);
    else
        DeviceModel::setValue(name, value);
}

void Qd31Model::setText(std::string_view name, std::string_view text)
{
    const std::string t(text);
    if (name == "masterPin") {
        if (t.size() != 5 || !digitsOnly(t, '9'))
            throw ModelError("masterPin is 5 digits");
        m_masterPin = t;
    } else if (name == "pins") {
        // The list is built and checked in full before it is assigned, so a bad entry or too many
        // PINs keeps the old list. Empty pieces are skipped, and an empty text clears the list.
        std::vector<std::string> pins;
        std::istringstream in(t);
        for (std::string pin; std::getline(in, pin, ';');) {
            if (pin.empty())
                continue;
            if (pin.size() != 5 || !digitsOnly(pin, '7'))
                throw ModelError("pins are 5 digits from 0 to 7, separated by ';'");
            pins.push_back(pin);
        }
        if (pins.size() > MaxPins)
            throw ModelError("at most 100 PINs");
        m_pins = pins;
    } else if (name == "serial") {
        if (t.size() > 14)
            throw ModelError("serial is at most 14 characters");
        // The serial is also passed to setSerialString, so the text that 0x22 answers and the one
        // passed there stay the same.
        m_serial = t;
        setSerialString(t);
    } else if (name == "firmware") {
        if (t.size() > 12)
            throw ModelError("firmware is at most 12 characters");
        m_firmware = t;
    } else {
        DeviceModel::setText(name, text);
    }
}

std::vector<std::string> Qd31Model::valueNames() const
{
    // Value names and text names share this one list.
    return {"configuration", "allowedTimeOpen", "pinAttempts", "pinAttemptPeriod", "masterPin", "pins",
            "serial", "firmware", "time", "answers"};
}

std::string Qd31Model::describe() const
{
    std::ostringstream out;
    out << "configuration: " << m_configuration << " (" << drawerCount() << " drawers)\ndrawers:";
    for (int d = 1; d <= drawerCount(); ++d)
        out << " " << d << (m_open[static_cast<std::size_t>(d - 1)] ? ":open" : ":closed");
    out << "\nunlocked: " << (m_unlockedBy ? "yes" : "no") << "\n";
    out << "PINs: " << m_pins.size() << " of " << MaxPins << "\n";
    out << "allowed time open: " << m_allowedTimeOpen << " s\n";
    out << "PIN attempts: " << m_attempts << " in " << m_attemptPeriod << " s\n";
    out << "log records: " << m_log.size() << "\n";
    return out.str();
}

} // namespace Cartivo::Sim
