// The settings-file text form on its own: no files, just text in and out.
#include "platform/registry/HiveFormat.h"

#include <gtest/gtest.h>

#include <string>

namespace Cartivo::Platform::Hive {
namespace {

// Every lookup in this file goes through the local-machine root, so tests only ever read keys
// written under HKEY_LOCAL_MACHINE.
constexpr RegistryRoot HKLM = RegistryRoot::LocalMachine;
// Key path as the parser stores it, without the root prefix and with single backslashes between
// components.
constexpr std::string_view kKey = "Software\\Norvane\\Cartivo";

// Returns a copy of the named value under the key, or nullopt when either the key or the value is
// absent, so a test can compare one result against an expected value or check that it is missing.
std::optional<RegistryValue> valueOf(const ParsedHive& parsed, std::string_view key, std::string_view name)
{
    // Tests elsewhere in this file find keys written in one letter case by a path in another, so
    // this lookup does not depend on case.
    const HiveKey* k = parsed.document.findKey(HKLM, key);
    const HiveValue* v = k ? k->findValue(name) : nullptr;
    return v ? std::optional<RegistryValue>(v->value) : std::nullopt;
}

bool hasProblemAt(const ParsedHive& parsed, std::size_t line, std::string_view fragment)
{
    for (const auto& p : parsed.problems)
        if (p.line == line && p.message.find(fragment) != std::string::npos)
            return true;
    return false;
}

// One rejected line, checked for where it is reported, what surrounds it, and whether it survives
// a rewrite.
struct BadLineCase {
    // Also becomes the test name suffix through the generator on the instantiation, so it must be
    // letters, digits and underscores.
    const char* label;
    const char* line;     // placed on line 5, between two good values
    const char* fragment; // expected in the problem text
};

// No fixture state; it exists only to carry the parameter.
class BadLine : public ::testing::TestWithParam<BadLineCase> {};

TEST_P(BadLine, IsReportedAtItsLineSkippedAndKeptOnRewrite)
{
    const BadLineCase& c = GetParam();
    const std::string text = std::string("Windows Registry Editor Version 5.00\n"
                                         "\n"
                                         "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo]\n"
                                         "\"Before\"=dword:00000001\n")
                             + c.line + "\n"
                             + "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo\\Logging]\n"
                               "\"LogLevel\"=dword:00000002\n";
    // A single bad line must not stop reading: values on both sides of it still have to be found.
    const ParsedHive parsed = parseHive(text);

    ASSERT_EQ(parsed.problems.size(), 1u) << parsed.problems.front().message;
    EXPECT_TRUE(hasProblemAt(parsed, 5, c.fragment)) << parsed.problems.front().line << ": "
                                                     << parsed.problems.front().message;
    // Checks that the bad line did not disturb the value just above it.
    EXPECT_EQ(valueOf(parsed, kKey, "Before"), RegistryValue::dword(1));
    // A value under the next key proves parsing resumed after the bad line.
    EXPECT_EQ(valueOf(parsed, "Software\\Norvane\\Cartivo\\Logging", "LogLevel"), RegistryValue::dword(2));

    // Rewriting the file loses nothing the administrator wrote.
    const std::string rewritten = formatHive(parsed.document);
    // The rejected text is written back unchanged, not dropped.
    EXPECT_NE(rewritten.find(c.line), std::string::npos) << rewritten;
    // Reparsing the rewritten text must find the same single problem, so the kept line stays
    // rejected rather than being silently accepted.
    const ParsedHive again = parseHive(rewritten);
    ASSERT_EQ(again.problems.size(), 1u);
    EXPECT_NE(again.problems.front().message.find(c.fragment), std::string::npos);
}

// Each case puts one malformed line in the same surrounding text; the fragments cover dword
// digits, quoting and escapes, hex lists, unknown types, removals, and malformed key headers.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadLine,
    ::testing::Values(BadLineCase{"dword_too_long", "\"Interval\"=dword:123456789", "dword: needs 1 to 8"},
                      BadLineCase{"dword_not_hex", "\"Interval\"=dword:12x", "dword: needs 1 to 8"},
                      BadLineCase{"unterminated_text", "\"ServerAddress\"=\"nimbus.cartivo.example",
                                  "closing quote is missing"},
                      BadLineCase{"unknown_escape", "\"Path\"=\"C:\\temp\"", "only \\\" and \\\\"},
                      BadLineCase{"text_after_quote", "\"Name\"=\"a\" b", "text after the closing quote"},
                      BadLineCase{"bad_hex_byte", "\"Blob\"=hex:01,0g", "two-digit hexadecimal bytes"},
                      BadLineCase{"hex_without_colon", "\"Blob\"=hex(b)01", "':' must follow"},
                      BadLineCase{"unknown_type", "\"Blob\"=str(2):\"x\"", "the data must be"},
                      BadLineCase{"value_removal", "\"Old\"=-", "not supported"},
                      BadLineCase{"missing_equals", "\"Name\" \"x\"", "'=' must follow"},
                      BadLineCase{"garbage", "this is not a registry line", "not a key, a value or a comment"},
                      BadLineCase{"key_without_bracket", "[HKEY_LOCAL_MACHINE\\Software\\Other", "must end with ']'"},
                      BadLineCase{"unknown_root", "[HKEY_CLASSES_ROOT\\Other]", "HKEY_LOCAL_MACHINE or"},
                      BadLineCase{"key_removal", "[-HKEY_LOCAL_MACHINE\\Software\\Other]", "not supported"},
                      BadLineCase{"empty_component", "[HKEY_LOCAL_MACHINE\\Software\\\\Other]", "empty component"}),
    [](const auto& info) { return std::string(info.param.label); });

// A key line without its closing bracket starts no key, so the value after it must not fall back
// to the previous key.
TEST(HiveFormat, ValuesUnderABrokenKeyLineAreIgnoredNotGivenToTheKeyAbove)
{
    const ParsedHive parsed = parseHive("Windows Registry Editor Version 5.00\n"
                                        "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo]\n"
                                        "\"Kept\"=dword:00000001\n"
                                        "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo\\Broken\n"
                                        "\"Lost\"=dword:00000002\n");
    EXPECT_TRUE(hasProblemAt(parsed, 4, "must end with ']'"));
    EXPECT_EQ(valueOf(parsed, kKey, "Kept"), RegistryValue::dword(1));
    EXPECT_FALSE(valueOf(parsed, kKey, "Lost"));
    // The orphaned value is not readable, yet it still appears in the formatted output.
    EXPECT_NE(formatHive(parsed.document).find("\"Lost\"=dword:00000002"), std::string::npos);
}

// A missing header line is reported without rejecting the file.
TEST(HiveFormat, MissingHeaderIsReportedButTheValuesRead)
{
    const ParsedHive parsed = parseHive("[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo]\n\"A\"=\"b\"\n");
    EXPECT_TRUE(hasProblemAt(parsed, 1, "does not start with"));
    EXPECT_EQ(valueOf(parsed, kKey, "A"), RegistryValue::string("b"));
    // The formatter writes the header even though the input lacked one.
    EXPECT_TRUE(formatHive(parsed.document).starts_with("Windows Registry Editor Version 5.00\n"));
}

// "loglevel" and "LogLevel" count as the same name, so the second is a duplicate.
TEST(HiveFormat, DuplicateValueIsReportedAndTheLaterOneCounts)
{
    const ParsedHive parsed = parseHive("Windows Registry Editor Version 5.00\n"
                                        "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo]\n"
                                        "\"LogLevel\"=dword:00000001\n"
                                        "\"loglevel\"=dword:00000003\n");
    EXPECT_TRUE(hasProblemAt(parsed, 4, "given twice"));
    // Looking up "LogLevel" returns 3, the value from the later, lower-case line.
    EXPECT_EQ(valueOf(parsed, kKey, "LogLevel"), RegistryValue::dword(3));
}

// A short dword made only of decimal digits could have been meant as decimal, so it is read as
// hexadecimal but flagged with its decimal reading and the eight-digit hexadecimal form to use
// instead.
TEST(HiveFormat, ShortDwordOfDecimalDigitsIsReadAsHexadecimalAndReported)
{
    struct Case {
        const char* data;
        std::uint32_t read;
        const char* note; // nullptr: nothing to report
    };
    // 0x120 is 288, which the note spells out; eight digits, any a–f digit, or a single digit
    // below ten raises no note.
    const Case cases[] = {
        {"dword:120", 0x120, "dword:120 is hexadecimal and is read as 288; for 120 write dword:00000078"},
        {"dword:10", 0x10, "dword:10 is hexadecimal and is read as 16; for 10 write dword:0000000a"},
        {"dword:00000120", 0x120, nullptr}, // all eight digits: plainly hexadecimal
        {"dword:1e", 0x1e, nullptr},        // a hexadecimal digit: meant as such
        {"dword:9", 9, nullptr},            // the same either way
    };
    for (const Case& c : cases) {
        const ParsedHive parsed = parseHive(std::string("Windows Registry Editor Version 5.00\n"
                                                        "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo]\n"
                                                        "\"UsbPowerModulePollInterval\"=")
                                            + c.data + "\n");
        EXPECT_EQ(valueOf(parsed, kKey, "UsbPowerModulePollInterval"), RegistryValue::dword(c.read)) << c.data;
        if (c.note) {
            EXPECT_TRUE(hasProblemAt(parsed, 3, c.note)) << c.data;
        } else {
            // Gtest evaluates the streamed message only when the expectation fails, so front() is
            // reached only when the list is non-empty.
            EXPECT_TRUE(parsed.problems.empty()) << c.data << ": " << parsed.problems.front().message;
        }
    }
}

// CRLF and LF endings are mixed, and a trailing backslash joins the next indented line to the
// value.
TEST(HiveFormat, ContinuationLinesAndLongValuesWrapAndReadBack)
{
    const ParsedHive parsed = parseHive("Windows Registry Editor Version 5.00\r\n"
                                        "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo]\r\n"
                                        "\"Blob\"=hex:01,02,\\\r\n"
                                        "  03,04\r\n"
                                        "\"Stamp\"=hex(b):00,e1,f5,05,\\\n"
                                        "    00,00,00,00\n");
    ASSERT_TRUE(parsed.problems.empty()) << parsed.problems.front().message;
    EXPECT_EQ(valueOf(parsed, kKey, "Blob"), RegistryValue::binary({1, 2, 3, 4}));
    // hex(b) is a qword, so its eight bytes, taken across the continuation, must give the number
    // in the assertion.
    EXPECT_EQ(valueOf(parsed, kKey, "Stamp"), RegistryValue::qword(100000000));

    HiveDocument doc;
    // i*7 passes 255 from i = 37 onward, and the cast wraps it, for example 259 to 3, so the bytes
    // cover the full range.
    std::vector<std::uint8_t> bytes(60);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    doc.setValue(RegistryRoot::LocalMachine, kKey, "Long", RegistryValue::binary(bytes));
    const std::string text = formatHive(doc);
    // 60 bytes are too long for one line, so the formatter breaks after a comma with a backslash
    // and indents the next line by two spaces.
    EXPECT_NE(text.find(",\\\n  "), std::string::npos) << text;
    // The wrapped output must read back to the same bytes.
    EXPECT_EQ(valueOf(parseHive(text), kKey, "Long"), RegistryValue::binary(bytes));
}

// Quotes and backslashes in names and strings are escaped with a backslash, and the unnamed value
// is written as @.
TEST(HiveFormat, EscapesInNamesAndTextAreWrittenAsWindowsDoes)
{
    HiveDocument doc;
    doc.setValue(RegistryRoot::LocalMachine, kKey, "Say \"hi\"", RegistryValue::string("C:\\dir\\ \"q\""));
    // An empty name is the key's default value.
    doc.setValue(RegistryRoot::LocalMachine, kKey, "", RegistryValue::string("default"));
    const std::string text = formatHive(doc);
    EXPECT_NE(text.find("\"Say \\\"hi\\\"\"=\"C:\\\\dir\\\\ \\\"q\\\"\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("@=\"default\"\n"), std::string::npos) << text;
    const ParsedHive parsed = parseHive(text);
    EXPECT_EQ(valueOf(parsed, kKey, "Say \"hi\""), RegistryValue::string("C:\\dir\\ \"q\""));
    EXPECT_EQ(valueOf(parsed, kKey, ""), RegistryValue::string("default"));
}

// A file with a UTF-16 byte-order mark is converted to text before parsing; a file without one is
// parsed as UTF-8.
TEST(HiveFormat, WindowsUtf16ExportIsConvertedAndUtf8FileTakesBytesAsTheyAre)
{
    // hex(2) "%HOME%" as Windows stores it: UTF-16LE with a zero unit.
    const std::string body = "Windows Registry Editor Version 5.00\r\n\r\n"
                             "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo]\r\n"
                             "\"ServerAddress\"=\"nimbus.cartivo.example\"\r\n"
                             "\"Home\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,00,00\r\n";
    // The body is ASCII, so following each byte with a zero byte gives its UTF-16LE form after the
    // little-endian mark.
    std::string utf16 = "\xFF\xFE";
    for (char c : body) {
        utf16 += c;
        utf16 += '\0';
    }
    const ParsedHive windows = parseHive(utf16);
    ASSERT_TRUE(windows.problems.empty()) << windows.problems.front().message;
    EXPECT_EQ(valueOf(windows, kKey, "ServerAddress"), RegistryValue::string("nimbus.cartivo.example"));
    // From the UTF-16 file, hex(2) becomes expand-string text with the trailing zero unit removed.
    EXPECT_EQ(valueOf(windows, kKey, "Home"), RegistryValue::string("%HOME%", RegistryType::ExpandString));

    const ParsedHive utf8 = parseHive(body);
    const auto raw = valueOf(utf8, kKey, "Home");
    ASSERT_TRUE(raw);
    // From the UTF-8 file, the same hex(2) line keeps all 14 listed bytes, zeros included.
    EXPECT_EQ(raw->data.size(), 14u);

    // Starts with the same byte-order mark but is not convertible, so the document is marked
    // unsafe to rewrite and a problem is reported.
    const ParsedHive broken = parseHive(std::string("\xFF\xFE\x00\xD8", 4));
    EXPECT_FALSE(broken.preservable);
    EXPECT_FALSE(broken.problems.empty());
}

// A comment line is kept with the key or value that follows it, even after another value is added.
TEST(HiveFormat, CommentsTravelWithTheirKeyAndValue)
{
    const ParsedHive parsed = parseHive("Windows Registry Editor Version 5.00\n"
                                        "; the cloud service\n"
                                        "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo]\n"
                                        "; seconds between power messages\n"
                                        "\"PowerMessageInterval\"=dword:00000078\n"
                                        "\"ApiKeyHint\"=\"none\"\n");
    HiveDocument doc = parsed.document;
    // Adding a value must not move either comment away from its line.
    doc.setValue(RegistryRoot::LocalMachine, kKey, "LogLevel", RegistryValue::dword(2));
    const std::string text = formatHive(doc);
    EXPECT_NE(text.find("; the cloud service\n[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo]\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("; seconds between power messages\n\"PowerMessageInterval\"=dword:00000078\n"),
              std::string::npos)
        << text;
}

// Components of a new path that match an existing key, ignoring case, take that key's spelling;
// only the new last component keeps its own.
TEST(HiveFormat, NewKeysTakeTheCaseOfExistingOnes)
{
    HiveDocument doc;
    doc.createKey(RegistryRoot::LocalMachine, "Software\\Norvane\\Cartivo");
    doc.setValue(RegistryRoot::LocalMachine, "SOFTWARE\\norvane\\CARTIVO\\Logging", "LogLevel", RegistryValue::dword(1));
    // An all-lower-case path finds the key, so lookup ignores case as well.
    const HiveKey* key = doc.findKey(RegistryRoot::LocalMachine, "software\\norvane\\cartivo\\logging");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->path, "Software\\Norvane\\Cartivo\\Logging");
}

} // namespace
} // namespace Cartivo::Platform::Hive
