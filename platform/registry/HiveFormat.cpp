/*
 * Reads and writes the text form of registry hives used by the registry files. parseHive handles
 * the byte-order mark (UTF-16LE is converted to UTF-8, big-endian is refused, a UTF-8 mark is
 * dropped), then Parser splits the text into lines, skips the header and builds a HiveDocument
 * whose keys and values are indexed by case-folded root, path and name. Comment lines wait as
 * pending and attach to the next key or value, and lines that cannot be read are kept where they
 * stood, each reported with its line number. The HiveDocument methods edit the result, and
 * formatHive writes it back with the comments and kept lines, so a read, change and write keeps
 * what could not be understood.
 */
#include "platform/registry/HiveFormat.h"

#include "platform/text/AsciiText.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

namespace Cartivo::Platform::Hive {

namespace {

// Limits on a key path component and on a value name, in bytes; normalizeKeyPath and
// valueNameProblem refuse anything longer.
constexpr std::size_t kMaxKeyComponent = 255;
constexpr std::size_t kMaxValueName = 16383;
// formatHive breaks hex data after every 25th byte with a continuation line.
constexpr std::size_t kHexBytesPerLine = 25;
// describeValue shows at most this many bytes of a name in a report.
constexpr std::size_t kNameShownInReports = 64;

struct RootEntry {
    RegistryRoot root;
    std::string_view name;
};
// The root names as written in key lines. keyLine matches them ignoring ASCII case, and rootName
// maps a root back to its name.
constexpr std::array<RootEntry, 2> kRoots{{
    {RegistryRoot::LocalMachine, "HKEY_LOCAL_MACHINE"},
    {RegistryRoot::CurrentUser, "HKEY_CURRENT_USER"},
}};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimLeft(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    return s;
}

// Stray carriage returns at a line's end are blanks too.
std::string_view trimRight(std::string_view s)
{
    while (!s.empty() && (isBlank(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// C0 controls and DEL only; bytes 0x80 and above are not controls here, so UTF-8 text passes.
bool isControl(unsigned char c)
{
    return c < 0x20 || c == 0x7f;
}

// Tabs are refused in key components and value names but allowed in text that formatHive writes
// between quotes.
bool hasControl(std::string_view s, bool allowTab)
{
    return std::any_of(s.begin(), s.end(), [allowTab](char c) {
        return isControl(static_cast<unsigned char>(c)) && !(allowTab && c == '\t');
    });
}

// 1 to 8 hexadecimal digits and nothing else.
std::optional<std::uint32_t> parseHexNumber(std::string_view digits)
{
    // More than eight digits cannot fit 32 bits and are refused: "ffffffff" gives 4294967295,
    // "1ffffffff" gives nullopt.
    if (digits.empty() || digits.size() > 8)
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        const int d = Ascii::hexDigitValue(c);
        if (d < 0)
            return std::nullopt;
        // Each digit shifts the value by four bits: "1a" gives 1, then (1 << 4) | 10 = 26.
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    return value;
}

// "01,02, ff" into bytes; every item exactly two hex digits, blanks around
// items allowed, nothing at all means no bytes.
std::optional<std::vector<std::uint8_t>> parseHexList(std::string_view text)
{
    std::vector<std::uint8_t> bytes;
    // Only blanks after the colon means zero bytes, so "hex:" alone is an empty value.
    if (trimLeft(text).empty())
        return bytes;
    while (true) {
        // A trailing comma leaves an empty last item, which fails the two-digit check, so "01," is
        // refused while "01, ff" gives {0x01, 0xff}.
        const std::size_t comma = text.find(',');
        const std::string_view item = trimRight(trimLeft(text.substr(0, comma)));
        if (item.size() != 2 || Ascii::hexDigitValue(item[0]) < 0 || Ascii::hexDigitValue(item[1]) < 0)
            return std::nullopt;
        // "ff" gives 15 * 16 + 15 = 255.
        bytes.push_back(static_cast<std::uint8_t>(Ascii::hexDigitValue(item[0]) * 16 + Ascii::hexDigitValue(item[1])));
        if (comma == std::string_view::npos)
            return bytes;
        text.remove_prefix(comma + 1);
    }
}

// Encodes one code point as one to four UTF-8 bytes. U+00E9 (233) becomes 0xC0 | (233 >> 6) = 0xC3
// and 0x80 | (233 & 0x3F) = 0xA9.
void appendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-16LE code units to UTF-8; nullopt on an odd length or an unpaired
// surrogate, or on a zero unit when zeros are not allowed.
std::optional<std::string> utf16leToUtf8(std::string_view bytes, bool allowZero)
{
    // Each unit is two bytes, so an odd length cannot be UTF-16.
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(bytes.size());
    // Little-endian: the bytes 0x41 0x00 give the unit 0x0041.
    auto unitAt = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]))
               | (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8);
    };
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        std::uint32_t unit = unitAt(i);
        if (unit == 0 && !allowZero)
            return std::nullopt;
        // A low surrogate reached here had no high surrogate before it.
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return std::nullopt;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate at i needs its partner at i + 2 and i + 3 inside the data.
            if (i + 3 >= bytes.size())
                return std::nullopt;
            const std::uint32_t low = unitAt(i + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                return std::nullopt;
            // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            // Together with the loop's own step this skips both units of the pair.
            i += 2;
        }
        appendUtf8(out, unit);
    }
    return out;
}

// In a file exported by Windows (UTF-16) REG_SZ and REG_EXPAND_SZ data is
// UTF-16LE ending in a zero unit; it becomes UTF-8 with one terminating zero
// byte. Data with a zero character inside, or not valid UTF-16, is left as it
// is. Only UTF-16 files are converted: in a UTF-8 file the bytes are exactly
// what is stored, so what Cartivo writes always reads back unchanged.
void convertWindowsText(RegistryValue& value)
{
    // Only the two string types are converted; other types keep their bytes even in a UTF-16 file.
    if (value.type != RegistryType::String && value.type != RegistryType::ExpandString)
        return;
    const auto& d = value.data;
    const std::size_t n = d.size();
    // The data must end in a zero unit: "A" stored as 41 00 00 00 has n = 4, its first two bytes
    // convert to "A", and the result is {0x41, 0x00}.
    if (n < 2 || n % 2 != 0 || d[n - 1] != 0 || d[n - 2] != 0)
        return;
    // The terminating unit is left out and zeros are refused, so text with a zero character inside
    // keeps its original bytes.
    const auto text = utf16leToUtf8(
        std::string_view(reinterpret_cast<const char*>(d.data()), n - 2), /*allowZero=*/false);
    if (!text)
        return;
    std::vector<std::uint8_t> converted(text->begin(), text->end());
    converted.push_back(0);
    value.data = std::move(converted);
}

// "" gives no parts, "a\b" gives {"a", "b"} and "a\\b" gives {"a", "", "b"}, whose empty part
// normalizeKeyPath reports.
std::vector<std::string_view> splitPath(std::string_view path)
{
    std::vector<std::string_view> parts;
    if (path.empty())
        return parts;
    while (true) {
        const std::size_t sep = path.find('\\');
        parts.push_back(path.substr(0, sep));
        if (sep == std::string_view::npos)
            return parts;
        path.remove_prefix(sep + 1);
    }
}

// Only backslash and quote are escaped, which is exactly what parseQuoted accepts after a
// backslash, so any name or text round-trips.
std::string escapeQuoted(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

// Reads "..." starting at text[0] == '"'; returns the unescaped text and the
// index just past the closing quote, or the reason it cannot be read.
struct Quoted {
    std::string text;
    std::size_t end = 0;
    std::string problem;
};
Quoted parseQuoted(std::string_view text)
{
    Quoted q;
    // Starts at 1 because the caller guarantees text[0] is the opening quote.
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            // end is the index just past the closing quote: for "ab"=1 it is 4, where the rest of
            // the line begins.
            q.end = i + 1;
            return q;
        }
        if (c == '\\') {
            // A backslash as the last character leaves the loop and is reported as a missing
            // closing quote.
            if (i + 1 >= text.size())
                break;
            const char next = text[++i];
            if (next != '\\' && next != '"') {
                q.problem = "only \\\" and \\\\ may follow a backslash inside quotes";
                return q;
            }
            q.text += next;
            continue;
        }
        q.text += c;
    }
    q.problem = "the closing quote is missing";
    return q;
}

// The result of reading one value line: a name and value when problem is empty, and a note for
// data that was read but is likely meant otherwise.
struct ValueLine {
    std::string name;
    RegistryValue value;
    std::string problem; // empty when the line was read
    std::string note;    // read, but likely not as meant
};

// The line must be non-empty and start with '"' or '@', as run ensures; '@' gives the empty name,
// which is the unnamed value.
ValueLine parseValueLine(std::string_view line, bool utf16File)
{
    ValueLine out;
    std::size_t pos = 0;
    if (line.front() == '@') {
        pos = 1;
    } else {
        Quoted name = parseQuoted(line);
        if (!name.problem.empty()) {
            out.problem = "the value name cannot be read: " + name.problem;
            return out;
        }
        out.name = std::move(name.text);
        pos = name.end;
    }
    // The name is checked for length, controls and UTF-8 before it is used in any message.
    if (const std::string why = valueNameProblem(out.name); !why.empty()) {
        out.problem = "the value name " + why;
        return out;
    }
    const std::string label = describeValue(out.name);
    std::string_view rest = trimLeft(line.substr(pos));
    if (rest.empty() || rest.front() != '=') {
        out.problem = label + ": '=' must follow the name";
        return out;
    }
    // Blanks on both sides of the data are dropped, so name = "x" and name="x" read the same.
    const std::string_view data = trimRight(trimLeft(rest.substr(1)));

    if (!data.empty() && data.front() == '"') {
        Quoted text = parseQuoted(data);
        if (!text.problem.empty()) {
            out.problem = label + ": " + text.problem;
        } else if (text.end != data.size()) {
            out.problem = label + ": there is text after the closing quote";
        } else if (!isValidUtf8(text.text)) {
            out.problem = label + ": the text is not valid UTF-8";
        } else {
            out.value = RegistryValue::string(text.text);
        }
        return out;
    }
    // The .reg way of removing a value is refused, so a settings file only ever states values.
    if (data == "-") {
        out.problem = label + ": removing a value with =- is not supported in a settings file";
        return out;
    }
    // The prefix is matched ignoring case, so DWORD:10 is accepted too.
    if (Ascii::startsWithIgnoringCase(data, "dword:")) {
        const std::string_view digits = trimRight(data.substr(6));
        if (const auto number = parseHexNumber(digits)) {
            out.value = RegistryValue::dword(*number);
            // "dword:120" is 0x120 = 288; written with all eight digits it is
            // plainly hexadecimal, written short with decimal digits only it
            // was often meant as 120.
            const bool decimalLooking = std::all_of(digits.begin(), digits.end(),
                                                    [](char c) { return c >= '0' && c <= '9'; });
            // The note is only for short, all-decimal digits of at least 10: "dword:9" means 9
            // either way, while "dword:120" reads as 288 and stoul("120") = 120 is suggested as
            // dword:00000078.
            if (digits.size() < 8 && decimalLooking && *number >= 10) {
                // Eight hex digits and the terminating zero.
                char full[9];
                std::snprintf(full, sizeof full, "%08x", static_cast<unsigned>(std::stoul(std::string(digits))));
                out.note = label + ": dword:" + std::string(digits) + " is hexadecimal and is read as "
                           + std::to_string(*number) + "; for " + std::string(digits) + " write dword:" + full;
            }
        } else
            out.problem = label + ": dword: needs 1 to 8 hexadecimal digits";
        return out;
    }
    if (Ascii::startsWithIgnoringCase(data, "hex")) {
        std::string_view tail = data.substr(3);
        RegistryType type = RegistryType::Binary;
        // An optional "(type)" gives the type as a hex number, as in hex(1a):; without it the
        // value is Binary.
        if (!tail.empty() && tail.front() == '(') {
            const std::size_t close = tail.find(')');
            const auto number = close == std::string_view::npos ? std::nullopt
                                                                : parseHexNumber(tail.substr(1, close - 1));
            if (!number) {
                out.problem = label + ": hex(type) needs a type of 1 to 8 hexadecimal digits";
                return out;
            }
            // Any 32-bit number is taken as the type; only the two string types get special
            // handling later.
            type = static_cast<RegistryType>(*number);
            tail.remove_prefix(close + 1);
        }
        if (tail.empty() || tail.front() != ':') {
            out.problem = label + ": ':' must follow hex or hex(type)";
            return out;
        }
        auto bytes = parseHexList(tail.substr(1));
        if (!bytes) {
            out.problem = label + ": hex data must be two-digit hexadecimal bytes separated by commas";
            return out;
        }
        out.value.type = type;
        out.value.data = std::move(*bytes);
        // Only data from a UTF-16 file is converted; a UTF-8 file stores its bytes exactly as
        // written.
        if (utf16File)
            convertWindowsText(out.value);
        return out;
    }
    out.problem = label + ": the data must be \"text\", dword:, hex: or hex(type):";
    return out;
}

// Splits the text into lines once and then walks them once, filling the given ParsedHive. The
// lines are views into the text, so the text must outlive the parser; parseHive uses it within one
// statement.
class Parser {
public:
    Parser(std::string_view text, bool utf16File, ParsedHive& out) : m_out(out), m_utf16File(utf16File)
    {
        std::size_t start = 0;
        // A final newline ends the loop without adding an empty last line: "a\nb\n" gives two
        // lines.
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos)
                end = text.size();
            std::string_view line = text.substr(start, end - start);
            while (!line.empty() && line.back() == '\r') // CRLF, and stray CRs that carry nothing
                line.remove_suffix(1);
            m_lines.push_back(line);
            start = end + 1;
        }
    }

    void run()
    {
        // Everything before the header line, including blank lines, is handled by headerEnd.
        std::size_t i = headerEnd();
        for (; i < m_lines.size(); ++i) {
            const std::string_view line = trimLeft(m_lines[i]);
            if (line.empty())
                continue;
            switch (line.front()) {
            case ';':
                // A comment waits in m_pending until a key, a value or a kept line takes it;
                // whatever is still waiting at the end becomes the trailing comments.
                m_pending.emplace_back(trimRight(line));
                continue;
            case '[':
                keyLine(i);
                continue;
            case '"':
            case '@':
                // valueLine returns the last continuation line it used, so the loop's ++i
                // continues after it.
                i = valueLine(i);
                continue;
            default:
                break;
            }
            if (trimRight(line) == kHeader) // a second export pasted below the first
                continue;
            // Inside a broken key only the key line was reported; its other lines are kept
            // silently.
            if (m_context != Context::Broken)
                problem(i, "this line is not a key, a value or a comment; it is ignored");
            // The line is kept untrimmed so formatHive writes it back exactly.
            keep({std::string(m_lines[i])});
        }
        m_out.document.trailingComments = std::move(m_pending);
    }

private:
    // Preamble before the first key line, Key after a readable key line, Broken after an
    // unreadable one until the next readable key line.
    enum class Context { Preamble, Key, Broken };

    // Index of the first line after the header. A missing header is reported;
    // another version's header line is dropped, anything else is read as content.
    std::size_t headerEnd()
    {
        // Blank lines before the header are skipped, so a file of only blank lines has no header
        // problem.
        for (std::size_t i = 0; i < m_lines.size(); ++i) {
            const std::string_view line = trimRight(trimLeft(m_lines[i]));
            if (line.empty())
                continue;
            if (line == kHeader)
                return i + 1;
            problem(i, "the file does not start with \"" + std::string(kHeader) + "\"");
            // A REGEDIT4 or other "Windows Registry Editor" header is reported and dropped; any
            // other first line is reported and then read as content.
            if (Ascii::equalsIgnoringCase(line, "REGEDIT4") || Ascii::startsWithIgnoringCase(line, "Windows Registry Editor"))
                return i + 1;
            return i;
        }
        return m_lines.size();
    }

    void problem(std::size_t index, std::string message)
    {
        // Line numbers are stored 1-based; past MaxKeptProblems only a count is kept.
        if (m_out.problems.size() >= MaxKeptProblems) {
            ++m_out.unkeptProblems;
            return;
        }
        m_out.problems.push_back({index + 1, std::move(message)});
    }

    // Unreadable lines stay in the context they were found in, with the
    // comments that stood above them.
    void keep(std::vector<std::string> raw)
    {
        // Chooses where an unreadable line goes: the preamble, the current key's kept lines, or
        // the group of the broken key.
        std::vector<std::string>* target = nullptr;
        switch (m_context) {
        case Context::Preamble:
            target = &m_out.document.keptPreamble;
            break;
        case Context::Key:
            target = &m_key->keptLines;
            break;
        case Context::Broken:
            // broken() pushes a group before entering Broken, so back() exists here.
            target = &m_out.document.keptGroups.back();
            break;
        }
        // In a broken group pending comments are not taken; they wait for the next key or value,
        // or the end of the file.
        if (m_context != Context::Broken) {
            target->insert(target->end(), m_pending.begin(), m_pending.end());
            m_pending.clear();
        }
        target->insert(target->end(), std::make_move_iterator(raw.begin()), std::make_move_iterator(raw.end()));
    }

    void keyLine(std::size_t i)
    {
        // Reports the key line, drops the current key and starts a new kept group holding the raw
        // key line, so the key and its values are written back unchanged.
        auto broken = [&](const std::string& why) {
            problem(i, why + "; the key and its values are ignored");
            m_context = Context::Broken;
            m_key = nullptr;
            m_out.document.keptGroups.push_back({std::string(m_lines[i])});
        };
        const std::string_view line = trimRight(trimLeft(m_lines[i]));
        // A lone "[" has size 1 and is refused like a line without ']'.
        if (line.size() < 2 || line.back() != ']')
            return broken("a key line must end with ']'");
        const std::string_view inner = line.substr(1, line.size() - 2);
        // The .reg way of removing a key, [-HKEY_...], is refused for the same reason as =-.
        if (!inner.empty() && inner.front() == '-')
            return broken("removing a key with [-...] is not supported in a settings file");
        const std::size_t sep = inner.find('\\');
        const std::string_view rootText = inner.substr(0, sep);
        const auto root = std::find_if(kRoots.begin(), kRoots.end(),
                                       [&](const RootEntry& e) { return Ascii::equalsIgnoringCase(rootText, e.name); });
        if (root == kRoots.end())
            return broken("a key must start with HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER");
        // [HKEY_LOCAL_MACHINE] alone gives the empty path, the root key itself.
        const auto path = normalizeKeyPath(sep == std::string_view::npos ? std::string_view{} : inner.substr(sep + 1));
        if (!path.path)
            return broken("the key path " + path.problem);

        // A key given twice, ignoring case, becomes one entry: the first spelling and line are
        // kept and later values and comments add to it.
        auto [it, inserted] = m_out.document.keys.try_emplace({root->root, foldCase(*path.path)});
        HiveKey& key = it->second;
        if (inserted) {
            key.root = root->root;
            key.path = *path.path;
            key.line = i + 1;
        }
        key.comments.insert(key.comments.end(), m_pending.begin(), m_pending.end());
        m_pending.clear();
        m_context = Context::Key;
        m_key = &key;
    }

    // Reads one value with its continuation lines; returns the index of the last line used.
    std::size_t valueLine(std::size_t i)
    {
        // raw keeps the physical lines for keeping them unread; logical joins the value's
        // continuation lines into one.
        std::vector<std::string> raw{std::string(m_lines[i])};
        std::string logical(trimLeft(m_lines[i]));
        std::size_t last = i;
        while (true) {
            const std::string_view trimmed = trimRight(logical);
            // A line ending in a backslash continues: the backslash is dropped and the next line,
            // trimmed on the left, appended, so "hex:01,\" and "  02" give "hex:01,02".
            if (trimmed.empty() || trimmed.back() != '\\')
                break;
            logical.resize(trimmed.size() - 1);
            if (last + 1 >= m_lines.size()) {
                // The end of the file ends the value like an empty line; one is
                // added to the kept lines so they read the same when written again.
                raw.emplace_back();
                break;
            }
            ++last;
            raw.emplace_back(m_lines[last]);
            const std::string_view next = trimLeft(m_lines[last]);
            if (next.empty()) // an empty line always ends the value
                break;
            logical += next;
        }

        // Values of a broken key are not parsed, only kept with its group.
        if (m_context == Context::Broken) {
            keep(std::move(raw));
            return last;
        }
        ValueLine parsed = parseValueLine(logical, m_utf16File);
        // A readable value before any key line has nowhere to go, so it is treated as unreadable.
        if (parsed.problem.empty() && m_context == Context::Preamble)
            parsed.problem = describeValue(parsed.name) + " stands before any key line";
        if (!parsed.problem.empty()) {
            problem(i, parsed.problem + "; the line is ignored");
            keep(std::move(raw));
            return last;
        }
        if (!parsed.note.empty())
            problem(i, parsed.note);
        const std::string folded = foldCase(parsed.name);
        // The later value replaces the earlier one's name, data, comments and line number.
        if (m_key->values.count(folded))
            problem(i, describeValue(parsed.name) + " is given twice in this key; the later one counts");
        HiveValue& value = m_key->values[folded];
        value.name = std::move(parsed.name);
        value.value = std::move(parsed.value);
        // m_pending is cleared after the move so it is surely empty for the next item.
        value.comments = std::move(m_pending);
        value.line = i + 1;
        m_pending.clear();
        return last;
    }

    ParsedHive& m_out;
    bool m_utf16File;
    std::vector<std::string_view> m_lines;
    Context m_context = Context::Preamble;
    HiveKey* m_key = nullptr;
    std::vector<std::string> m_pending; // comments waiting for what follows them
};

// True only for data ending in exactly one zero byte with no zero inside, valid UTF-8 and no
// controls but tab: "ab" then zero passes, "a", newline, "b", zero does not.
bool isQuotableText(const std::vector<std::uint8_t>& data)
{
    if (data.empty() || data.back() != 0)
        return false;
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size() - 1);
    return text.find('\0') == std::string_view::npos && isValidUtf8(text) && !hasControl(text, /*allowTab=*/true);
}

void appendHexByte(std::string& out, std::uint8_t b)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
}

void appendValueLine(std::string& out, const HiveValue& v)
{
    for (const auto& c : v.comments)
        out.append(c).append("\n");
    if (v.name.empty())
        out += "@=";
    else
        out.append("\"").append(escapeQuoted(v.name)).append("\"=");

    const auto& data = v.value.data;
    // String data that cannot be written as quoted text falls through to hex(type), so its exact
    // bytes round-trip.
    if (v.value.type == RegistryType::String && isQuotableText(data)) {
        const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size() - 1);
        out.append("\"").append(escapeQuoted(text)).append("\"\n");
        return;
    }
    // Printed from data[3] down to data[0]: {0x20, 0x01, 0x00, 0x00} becomes dword:00000120. A
    // dword whose data is not four bytes falls through to hex(type).
    if (v.value.type == RegistryType::Dword && data.size() == 4) {
        out += "dword:";
        for (int i = 3; i >= 0; --i)
            appendHexByte(out, data[static_cast<std::size_t>(i)]);
        out += '\n';
        return;
    }
    // Binary is plain hex:; every other type writes its number in lowercase hex without leading
    // zeros, 26 becoming hex(1a):.
    if (v.value.type == RegistryType::Binary) {
        out += "hex:";
    } else {
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string type;
        auto number = static_cast<std::uint32_t>(v.value.type);
        do {
            type.insert(type.begin(), kDigits[number & 0x0F]);
            number >>= 4;
        } while (number != 0);
        out.append("hex(").append(type).append("):");
    }
    // Bytes are separated by commas, and after every 25th byte a backslash, a newline and two
    // blanks start a continuation that valueLine joins back; 30 bytes take two lines.
    for (std::size_t k = 0; k < data.size(); ++k) {
        appendHexByte(out, data[k]);
        if (k + 1 < data.size()) {
            out += ',';
            if ((k + 1) % kHexBytesPerLine == 0)
                out += "\\\n  ";
        }
    }
    out += '\n';
}

} // namespace

// A root not in the table gives the first entry's name.
std::string_view rootName(RegistryRoot root)
{
    for (const auto& e : kRoots)
        if (e.root == root)
            return e.name;
    return kRoots.front().name;
}

// Every map key of a document goes through this, so keys and value names are found ignoring case.
std::string foldCase(std::string_view text)
{
    return Ascii::lowered(text);
}

// Accepts only shortest-form UTF-8 without surrogates and up to U+10FFFF: E0 80 80 decodes to 0,
// below 0x800, and is refused; ED A0 80 decodes to 0xD800 and is refused.
bool isValidUtf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint32_t cp = 0;
        // Lead bytes C0 and C1 could only start overlong two-byte forms, and F5 and above only
        // code points past U+10FFFF, so they fall to the refusal below.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > s.size())
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)))
            return false;
        if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))
            return false;
        i += len;
    }
    return true;
}

// Leading and trailing backslashes are dropped, so "\Software\X\" becomes "Software\X"; the first
// bad component decides the problem, and an empty path is accepted as the root key.
KeyPathCheck normalizeKeyPath(std::string_view keyPath)
{
    while (!keyPath.empty() && keyPath.front() == '\\')
        keyPath.remove_prefix(1);
    while (!keyPath.empty() && keyPath.back() == '\\')
        keyPath.remove_suffix(1);
    KeyPathCheck check;
    for (std::string_view part : splitPath(keyPath)) {
        if (part.empty())
            check.problem = "has an empty component (two backslashes in a row)";
        else if (part.size() > kMaxKeyComponent)
            check.problem = "has a component longer than 255 bytes";
        else if (hasControl(part, /*allowTab=*/false))
            check.problem = "contains a control character";
        else if (!isValidUtf8(part))
            check.problem = "is not valid UTF-8";
        if (!check.problem.empty())
            return check;
    }
    check.path = std::string(keyPath);
    return check;
}

// The empty name is accepted; it is the unnamed value.
std::string valueNameProblem(std::string_view name)
{
    if (name.size() > kMaxValueName)
        return "is longer than 16383 bytes";
    if (hasControl(name, /*allowTab=*/false))
        return "contains a control character";
    if (!isValidUtf8(name))
        return "is not valid UTF-8";
    return {};
}

// The match must end at a component boundary: "software\ab" is not below "software\a",
// "software\a\b" is, and an empty ancestor contains every path.
bool isSameOrBelow(std::string_view foldedPath, std::string_view foldedAncestor)
{
    if (foldedAncestor.empty())
        return true;
    if (foldedPath.size() < foldedAncestor.size() || foldedPath.substr(0, foldedAncestor.size()) != foldedAncestor)
        return false;
    return foldedPath.size() == foldedAncestor.size() || foldedPath[foldedAncestor.size()] == '\\';
}

// Names that fail valueNameProblem are never shown in a report; shown names are cut at 64 bytes
// and shortened further until the cut no longer splits a UTF-8 character.
std::string describeValue(std::string_view name)
{
    if (name.empty())
        return "the unnamed value";
    if (!valueNameProblem(name).empty())
        return "a value";
    std::string shown(name.substr(0, kNameShownInReports));
    while (!shown.empty() && !isValidUtf8(shown))
        shown.pop_back();
    return "value \"" + shown + (name.size() > kNameShownInReports ? "...\"" : "\"");
}

const HiveValue* HiveKey::findValue(std::string_view name) const
{
    const auto it = values.find(foldCase(name));
    return it == values.end() ? nullptr : &it->second;
}

const HiveKey* HiveDocument::findKey(RegistryRoot root, std::string_view path) const
{
    const auto it = keys.find({root, foldCase(path)});
    return it == keys.end() ? nullptr : &it->second;
}

// A new key copies the spelling of the leading components it shares, ignoring case, with the
// existing key of the same root that shares most: with "Software\Foo" stored, "SOFTWARE\foo\Bar"
// is stored as "Software\Foo\Bar". On a tie the first key in map order wins.
HiveKey& HiveDocument::obtainKey(RegistryRoot root, std::string_view path)
{
    KeyId id{root, foldCase(path)};
    if (auto it = keys.find(id); it != keys.end())
        return it->second;

    // Existing leading components keep the letter case they were stored with.
    std::vector<std::string_view> parts = splitPath(path);
    const HiveKey* best = nullptr;
    std::size_t bestCount = 0;
    for (const auto& [otherId, other] : keys) {
        if (other.root != root)
            continue;
        const auto otherParts = splitPath(other.path);
        std::size_t n = 0;
        while (n < parts.size() && n < otherParts.size() && Ascii::equalsIgnoringCase(parts[n], otherParts[n]))
            ++n;
        if (n > bestCount) {
            bestCount = n;
            best = &other;
        }
    }
    std::string stored;
    const auto bestParts = best ? splitPath(best->path) : std::vector<std::string_view>{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            stored += '\\';
        stored += i < bestCount ? bestParts[i] : parts[i];
    }
    // Only this key is added; keys above it get no entries of their own.
    HiveKey& key = keys[std::move(id)];
    key.root = root;
    key.path = std::move(stored);
    return key;
}

bool HiveDocument::setValue(RegistryRoot root, std::string_view path, std::string_view name,
                            const RegistryValue& value)
{
    // Returns whether anything changed: a new key, a new value or different data. A replaced value
    // keeps the name spelling it was stored with.
    const bool keyIsNew = findKey(root, path) == nullptr;
    HiveKey& key = obtainKey(root, path);
    auto [it, inserted] = key.values.try_emplace(foldCase(name));
    if (inserted) {
        it->second.name = std::string(name);
    } else if (it->second.value == value) {
        return keyIsNew;
    }
    it->second.value = value;
    return true;
}

// Returns false when the key already exists, ignoring case.
bool HiveDocument::createKey(RegistryRoot root, std::string_view path)
{
    if (findKey(root, path))
        return false;
    obtainKey(root, path);
    return true;
}

// True only when a value was removed; the key stays even when it has no values left.
bool HiveDocument::deleteValue(RegistryRoot root, std::string_view path, std::string_view name)
{
    const auto it = keys.find({root, foldCase(path)});
    return it != keys.end() && it->second.values.erase(foldCase(name)) > 0;
}

// Removes the key and every key below it in that root; the empty path removes all keys of the
// root. True when any key was removed.
bool HiveDocument::deleteTree(RegistryRoot root, std::string_view path)
{
    const std::string folded = foldCase(path);
    return std::erase_if(keys, [&](const auto& entry) {
               return entry.first.first == root && isSameOrBelow(entry.first.second, folded);
           }) > 0;
}

ParsedHive parseHive(std::string_view text)
{
    ParsedHive out;
    std::string decoded;
    bool utf16File = false;
    // The whole text is decoded, so zero units are allowed here; the flag makes the parser convert
    // string data given as hex.
    if (text.starts_with("\xFF\xFE")) {
        auto utf8 = utf16leToUtf8(text.substr(2), /*allowZero=*/true);
        if (!utf8) {
            out.problems.push_back({0, "the file is marked as UTF-16 but is not valid UTF-16; save it as UTF-8"});
            out.preservable = false;
            return out;
        }
        decoded = std::move(*utf8);
        text = decoded;
        utf16File = true;
    } else if (text.starts_with("\xFE\xFF")) {
        out.problems.push_back({0, "UTF-16 big-endian files are not read; save the file as UTF-8"});
        out.preservable = false;
        return out;
    } else if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    // text may point into decoded, which lives until this function returns.
    Parser(text, utf16File, out).run();
    return out;
}

// Writes the header and a blank line, the kept preamble, each key in the document's map order with
// its comments, values and kept lines, then the broken groups and the trailing comments; each
// block ends with a blank line.
std::string formatHive(const HiveDocument& document)
{
    std::string out;
    out.append(kHeader).append("\n\n");
    if (!document.keptPreamble.empty()) {
        for (const auto& line : document.keptPreamble)
            out.append(line).append("\n");
        out += '\n';
    }
    for (const auto& [id, key] : document.keys) {
        for (const auto& c : key.comments)
            out.append(c).append("\n");
        out.append("[").append(rootName(key.root));
        if (!key.path.empty())
            out.append("\\").append(key.path);
        out += "]\n";
        // Values come out in the order of the key's value map, which may differ from their order
        // in the file that was read.
        for (const auto& [name, value] : key.values)
            appendValueLine(out, value);
        for (const auto& line : key.keptLines)
            out.append(line).append("\n");
        out += '\n';
    }
    for (const auto& group : document.keptGroups) {
        for (const auto& line : group)
            out.append(line).append("\n");
        out += '\n';
    }
    for (const auto& c : document.trailingComments)
        out.append(c).append("\n");
    return out;
}

} // namespace Cartivo::Platform::Hive
