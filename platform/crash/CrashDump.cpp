/*
 * Reads the crash dump text line by line into a CrashDump, and /proc maps lines into Mappings that
 * view the given text. parseCrashDump takes keyed lines through a Reader that also hands out the
 * raw Maps and Stack sections by byte count. parseMapsLine and takeHex parse maps lines without
 * allocating, which findMapping relies on. walkFrameChain follows saved frame pointers only within
 * the dump's copied stack bytes.
 */
#include "platform/crash/CrashDump.h"

#include "platform/text/AsciiText.h"

#include <charconv>
#include <cstring>

namespace Cartivo::Platform::Crash {

namespace {

// Reads hexadecimal digits (no prefix) from the front of text.
bool takeHex(std::string_view& text, std::uint64_t& value) noexcept
{
    value = 0;
    std::size_t i = 0;
    // At most 16 digits, so the 64-bit value cannot overflow; a 17th digit stays in text. "7f3a-"
    // gives 0x7f3a and leaves "-".
    for (; i < text.size() && i < 16; ++i) {
        const int digit = Ascii::hexDigitValue(text[i]);
        if (digit < 0)
            break;
        value = (value << 4) | static_cast<unsigned>(digit);
    }
    if (i == 0)
        return false;
    text.remove_prefix(i);
    return true;
}

bool parseMapsLine(std::string_view line, Mapping& out) noexcept
{
    // start-end perms offset dev inode [path]
    if (!takeHex(line, out.start) || line.empty() || line.front() != '-')
        return false;
    line.remove_prefix(1);
    // At least 6 characters from the blank on, so once it is dropped the permission letters can be
    // read by index.
    if (!takeHex(line, out.end) || line.size() < 6 || line.front() != ' ')
        return false;
    line.remove_prefix(1);
    out.readable = line[0] == 'r';
    out.executable = line[2] == 'x';
    line.remove_prefix(line.size() >= 5 ? 5 : line.size());
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    // A missing offset reads as 0 instead of refusing the line.
    if (!takeHex(line, out.offset))
        out.offset = 0;
    // Skip the device and inode fields, then blanks up to the path.
    for (int field = 0; field < 2; ++field) {
        while (!line.empty() && line.front() == ' ')
            line.remove_prefix(1);
        while (!line.empty() && line.front() != ' ')
            line.remove_prefix(1);
    }
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    // Everything after the inode, " (deleted)" included, is the path; it views the maps text, so a
    // Mapping is only good while that text lives.
    out.path = line;
    return true;
}

template <typename T>
bool parseDecimal(std::string_view text, T& value)
{
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be one number in T's range: "12x" or an out-of-range value fails.
    return ec == std::errc() && ptr == text.data() + text.size() && !text.empty();
}

bool parseHexField(std::string_view text, std::uint64_t& value)
{
    // Needs "0x" and at least one digit; more than 16 digits fail, as the digits left over make
    // text non-empty.
    if (text.size() < 3 || text.substr(0, 2) != "0x")
        return false;
    text.remove_prefix(2);
    return takeHex(text, value) && text.empty();
}

class Reader {
public:
    explicit Reader(std::string_view data) : m_data(data) {}

    // A last line with no '\n' is not returned, so a dump cut mid-line loses that line.
    bool line(std::string_view& out)
    {
        const auto eol = m_data.find('\n');
        if (eol == std::string_view::npos)
            return false;
        out = m_data.substr(0, eol);
        m_data.remove_prefix(eol + 1);
        return true;
    }
    // n raw bytes then the "\n" that follows them.
    bool bytes(std::size_t n, std::string_view& out)
    {
        // The raw section may hold newlines itself, so its length comes from the count, and the
        // '\n' right after it shows the count matched.
        if (m_data.size() < n + 1 || m_data[n] != '\n')
            return false;
        out = m_data.substr(0, n);
        m_data.remove_prefix(n + 1);
        return true;
    }

private:
    std::string_view m_data;
};

void setError(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
}

} // namespace

std::optional<Mapping> findMapping(std::string_view maps, std::uint64_t address) noexcept
{
    while (!maps.empty()) {
        const auto eol = maps.find('\n');
        const std::string_view line = maps.substr(0, eol);
        // A last line without '\n' is still examined.
        maps.remove_prefix(eol == std::string_view::npos ? maps.size() : eol + 1);
        Mapping m;
        if (parseMapsLine(line, m) && address >= m.start && address < m.end)
            return m;
    }
    return std::nullopt;
}

std::vector<Mapping> parseMaps(std::string_view maps)
{
    std::vector<Mapping> out;
    while (!maps.empty()) {
        const auto eol = maps.find('\n');
        const std::string_view line = maps.substr(0, eol);
        maps.remove_prefix(eol == std::string_view::npos ? maps.size() : eol + 1);
        Mapping m;
        if (parseMapsLine(line, m))
            out.push_back(m);
    }
    return out;
}

std::optional<CrashDump> parseCrashDump(std::string_view data, std::string* error)
{
    Reader reader(data);
    std::string_view line;
    if (!reader.line(line) || line != DumpMagic) {
        setError(error, "not a crash dump (the first line is not \"" + std::string(DumpMagic) + "\")");
        return std::nullopt;
    }
    CrashDump dump;
    while (reader.line(line)) {
        const auto colon = line.find(": ");
        // A line with no ": " is all key and an empty value, which is how "End" reads.
        const std::string_view key = colon == std::string_view::npos ? line : line.substr(0, colon);
        const std::string_view value = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 2);
        bool ok = true;
        if (key == "End") {
            dump.complete = true;
            break;
        } else if (key == "Signal") {
            // "11 SIGSEGV" gives signal 11 and name "SIGSEGV"; a number alone leaves the name
            // empty.
            const auto blank = value.find(' ');
            ok = parseDecimal(value.substr(0, blank), dump.signal);
            if (blank != std::string_view::npos)
                dump.signalName = std::string(value.substr(blank + 1));
        } else if (key == "SignalCode") {
            ok = parseDecimal(value, dump.signalCode);
        } else if (key == "FaultAddress") {
            ok = parseHexField(value, dump.faultAddress);
        } else if (key == "InstructionAddress") {
            ok = parseHexField(value, dump.instructionAddress);
        } else if (key == "StackPointer") {
            ok = parseHexField(value, dump.stackPointer);
        } else if (key == "FramePointer") {
            ok = parseHexField(value, dump.framePointer);
        } else if (key == "Pid") {
            ok = parseDecimal(value, dump.pid);
        } else if (key == "Tid") {
            ok = parseDecimal(value, dump.tid);
        } else if (key == "Time") {
            dump.time = std::string(value);
        } else if (key == "Register") {
            const auto blank = value.find(' ');
            std::uint64_t v = 0;
            // "rip 0x401000" stores ("rip", 0x401000); a value without a blank is malformed.
            ok = blank != std::string_view::npos && parseHexField(value.substr(blank + 1), v);
            if (ok)
                dump.registers.emplace_back(std::string(value.substr(0, blank)), v);
        } else if (key == "Backtrace") {
            std::uint64_t v = 0;
            ok = parseHexField(value, v);
            if (ok)
                dump.backtrace.push_back(v);
        } else if (key == "Maps") {
            std::size_t n = 0;
            std::string_view raw;
            ok = parseDecimal(value, n) && reader.bytes(n, raw);
            if (ok)
                dump.maps = std::string(raw);
        } else if (key == "Stack") {
            const auto blank = value.find(' ');
            std::size_t n = 0;
            std::string_view raw;
            ok = blank != std::string_view::npos && parseHexField(value.substr(0, blank), dump.stackAddress) &&
                 parseDecimal(value.substr(blank + 1), n) && reader.bytes(n, raw);
            if (ok)
                dump.stack.assign(raw.begin(), raw.end());
        }
        // Unknown keys are skipped: a newer writer may add lines.
        if (!ok) {
            // The rest cannot be trusted; keep what was read.
            setError(error, "malformed line in crash dump: " + std::string(key));
            break;
        }
    }
    // A dump that stopped on a malformed line or before End is still returned, complete telling
    // which; only a wrong first line gives nullopt.
    return dump;
}

std::vector<FrameLink> walkFrameChain(const CrashDump& dump, std::size_t maxFrames)
{
    std::vector<FrameLink> links;
    const std::uint64_t begin = dump.stackAddress;
    const std::uint64_t end = begin + dump.stack.size();
    std::uint64_t frame = dump.framePointer;
    // With stackAddress 0x1000, 64 stack bytes and frame pointer 0x1010, the first link reads
    // bytes 16 to 31; a saved frame of 0x1030 reads bytes 48 to 63; a next frame of 0x1040 fails
    // the bound check, as 0x1050 is past the end 0x1040.
    while (links.size() < maxFrames && frame != 0) {
        // The saved frame pointer and the return address beside it must both
        // lie in the saved bytes, and frames only grow towards the stack's top.
        if (frame < begin || frame + 16 > end || (frame & 7) != 0)
            break;
        std::uint64_t savedFrame = 0;
        std::uint64_t returnAddress = 0;
        // memcpy, because the stack bytes have no alignment for a 64-bit read.
        std::memcpy(&savedFrame, dump.stack.data() + (frame - begin), 8);
        std::memcpy(&returnAddress, dump.stack.data() + (frame - begin) + 8, 8);
        if (returnAddress == 0)
            break;
        links.push_back({frame, returnAddress});
        // Each saved frame must be higher than the last, so a chain that loops back still ends.
        if (savedFrame <= frame)
            break;
        frame = savedFrame;
    }
    return links;
}

} // namespace Cartivo::Platform::Crash
