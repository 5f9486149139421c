#pragma once
// What a terminal can show: whether it takes screen escapes (cursor moves,
// the alternate screen, bold) and whether its characters are UTF-8; how many
// columns a text takes on it (a CJK character two, a combining mark none);
// and the plain-ASCII form of a text for a terminal that is not UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

namespace Cartivo::Platform {

struct TerminalAbilities {
    bool screen = false; // screen escapes work
    bool utf8 = false;   // UTF-8 text shows as such
};

// From the values themselves: TERM ("dumb", "unknown" or empty: no screen
// escapes) and the locale's character set (nl_langinfo(CODESET)).
TerminalAbilities terminalAbilities(std::string_view term, std::string_view codeset) noexcept;
// For this process: TERM from the environment and the character set of the
// locale the environment selects (LC_ALL, LC_CTYPE, LANG).
TerminalAbilities terminalAbilities() noexcept;

// The columns a UTF-8 text takes on a terminal (the C library's wcwidth in a
// UTF-8 locale): 2 for wide (East Asian) characters, 0 for combining marks,
// 1 for the rest; a byte that is not UTF-8 counts as one column.
std::size_t displayWidth(std::string_view text);

// The longest start of `text` that fits in `columns` (whole characters
// only), and how many columns it takes.
struct FittedText {
    std::size_t bytes = 0;
    std::size_t columns = 0;
};
FittedText fitColumns(std::string_view text, std::size_t columns);

// The text in plain ASCII: "—" as "-", "…" as "...", "°" as "deg ", any
// other non-ASCII character as "?".
std::string asciiFallback(std::string_view text);

} // namespace Cartivo::Platform
