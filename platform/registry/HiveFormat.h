#pragma once
// The text form of a settings file ("hive"), in the style of a Windows .reg
// export, and the in-memory document it parses into.
//
// Everything here is pure: text in, document and problems out, and back. No
// file is touched, nothing throws on bad input, so the parser can be fuzzed
// and tested with plain strings. The file layer (FileRegistry) decides which
// file holds which key and does the locking and the atomic replace.
//
// What is accepted (docs/configuration.md has the administrator's version):
//   - UTF-8 text, optionally with a UTF-8 byte-order mark; a file saved as
//     UTF-16LE with its byte-order mark (what Windows' regedit writes) is
//     converted. Lines end in LF or CRLF.
//   - First non-blank line "Windows Registry Editor Version 5.00".
//   - "[HKEY_LOCAL_MACHINE\Key\Path]" or "[HKEY_CURRENT_USER\...]" opens a key.
//   - '"Name"=' or '@=' (the unnamed value) followed by
//       "text"          REG_SZ; inside the quotes \" and \\ are the only escapes
//       dword:1e        REG_DWORD, 1 to 8 hexadecimal digits
//       hex:01,02       REG_BINARY
//       hex(N):..       any type N (hexadecimal): hex(b) REG_QWORD, hex(2)
//                       REG_EXPAND_SZ, hex(1) REG_SZ, hex(4) REG_DWORD, hex(0)
//   - A value line ending in a backslash continues on the next line.
//   - Lines whose first non-blank character is ';' are comments.
// hex(1) and hex(2) hold the stored bytes, which Cartivo keeps as UTF-8 with
// one terminating zero. In a UTF-16 file (a Windows export) they hold UTF-16LE
// text as Windows writes it, which is converted to that form.
//
// What is written: the header, then every key in order of its case-folded
// path, its values in order of their case-folded names; REG_SZ as quoted text
// when it is valid UTF-8 without control characters and ends in its one zero
// (hex(1) otherwise), REG_DWORD of 4 bytes as dword:, everything else as hex
// lists of at most 25 bytes a line. Comments travel with the key or value
// they stand above; lines that could not be read are kept verbatim in the
// same context, so rewriting a file never loses what an administrator wrote.

#include "platform/registry/Registry.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Cartivo::Platform::Hive {

inline constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

// "HKEY_LOCAL_MACHINE" / "HKEY_CURRENT_USER".
std::string_view rootName(RegistryRoot root);

// The form key paths and value names compare in: ASCII letters in lower case,
// every other byte as it is.
std::string foldCase(std::string_view text);

// A key path with leading and trailing backslashes removed, or the reason it
// cannot name a key (an empty component, a component longer than 255 bytes,
// a control character, text that is not UTF-8). The empty path is the root.
struct KeyPathCheck {
    std::optional<std::string> path;
    std::string problem;
};
KeyPathCheck normalizeKeyPath(std::string_view keyPath);

// Empty when the value name is acceptable (UTF-8, no control characters, at
// most 16383 bytes; "" is the unnamed value), else the reason.
std::string valueNameProblem(std::string_view name);

// Whether the case-folded path equals the case-folded ancestor or lies below it.
bool isSameOrBelow(std::string_view foldedPath, std::string_view foldedAncestor);

bool isValidUtf8(std::string_view text);

// How a value is named in a report: 'value "Name"' (shortened when long),
// "the unnamed value", or "a value" when the name itself is unusable.
std::string describeValue(std::string_view name);

struct HiveValue {
    std::string name; // as first stored
    RegistryValue value;
    std::vector<std::string> comments; // ';' lines that stood right above it
    std::size_t line = 0;              // where it was read; 0 when set by a program
};

struct HiveKey {
    RegistryRoot root = RegistryRoot::LocalMachine;
    std::string path;                        // normalised, as first stored
    std::map<std::string, HiveValue> values; // by case-folded name
    std::vector<std::string> comments;       // ';' lines above the key line
    std::vector<std::string> keptLines;      // unreadable lines of this key, verbatim
    std::size_t line = 0;

    const HiveValue* findValue(std::string_view name) const;
};

struct HiveDocument {
    using KeyId = std::pair<RegistryRoot, std::string>; // root and case-folded path
    std::map<KeyId, HiveKey> keys;
    std::vector<std::string> keptPreamble;            // unreadable lines before the first key
    std::vector<std::vector<std::string>> keptGroups; // keys whose key line could not be read, with their lines
    std::vector<std::string> trailingComments;

    // path must be normalised (normalizeKeyPath).
    const HiveKey* findKey(RegistryRoot root, std::string_view path) const;

    // Changes; each returns whether the document changed. Paths must be
    // normalised and names valid. A new key takes the letter case of the
    // existing keys it shares leading components with, as on Windows.
    bool setValue(RegistryRoot root, std::string_view path, std::string_view name, const RegistryValue& value);
    bool createKey(RegistryRoot root, std::string_view path);
    bool deleteValue(RegistryRoot root, std::string_view path, std::string_view name);
    // Removes the key and every key below it.
    bool deleteTree(RegistryRoot root, std::string_view path);

private:
    HiveKey& obtainKey(RegistryRoot root, std::string_view path);
};

struct HiveProblem {
    std::size_t line = 0; // 1-based; 0 for the file as a whole
    std::string message;
};

// Problems kept with their text; beyond these a file full of bad lines only
// counts them, so its parse costs no more memory than its text.
inline constexpr std::size_t MaxKeptProblems = 100;

struct ParsedHive {
    HiveDocument document;
    std::vector<HiveProblem> problems; // the first MaxKeptProblems, in line order
    std::size_t unkeptProblems = 0;  // found after those, not kept
    // False when the text could not be taken in at all (an encoding that
    // cannot be decoded): rewriting the file from this document would lose
    // its content, so writers must leave it alone.
    bool preservable = true;
};

ParsedHive parseHive(std::string_view text);
std::string formatHive(const HiveDocument& document);

} // namespace Cartivo::Platform::Hive
