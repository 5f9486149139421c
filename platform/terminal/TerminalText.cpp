/*
 * Decides what a terminal can show, and measures and adapts UTF-8 text for it. Widths come from
 * wcwidth under a separately made UTF-8 locale switched in per thread, so the process locale is
 * never changed. fitColumns walks the text one character at a time; displayWidth and asciiFallback
 * build on the same character split.
 */
#include "platform/terminal/TerminalText.h"

#include "platform/text/Utf8.h"

#include <array>
#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <langinfo.h>
#include <locale.h>

namespace Cartivo::Platform {
namespace {

// TERM values that mean "a plain stream of text": no escapes.
constexpr std::array<std::string_view, 3> StreamTerms{"", "dumb", "unknown"};

struct Replacement {
    std::string_view from;
    std::string_view to;
};
// Characters without an entry here become '?' in asciiFallback.
constexpr std::array<Replacement, 3> AsciiReplacements{{
    {"\u2014", "-"},
    {"\u2026", "..."},
    {"\u00B0", "deg "},
}};

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds ASCII letters only; other bytes are compared as they are.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The C library's UTF-8 locale, made once, for wcwidth whatever the
// process's own locale is; null when the system has none.
locale_t utf8Locale()
{
    // A function-local static: the lookup runs once, the first name the system accepts wins, and
    // the locale is kept for the process's lifetime.
    static const locale_t locale = [] {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
            if (locale_t made = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr)))
                return made;
        return static_cast<locale_t>(nullptr);
    }();
    return locale;
}

// Length in bytes of the UTF-8 character at `at` (1 for a byte that starts none).
std::size_t characterLength(std::string_view text, std::size_t at)
{
    if (static_cast<unsigned char>(text[at]) < 0x80)
        return 1;
    const std::size_t length = Text::utf8SequenceLength(text, at);
    return length == 0 ? 1 : length;
}

// Columns of one character; `bytes` is what characterLength gave.
std::size_t characterColumns(std::string_view character)
{
    if (character.size() == 1)
        return 1; // ASCII, or a stray byte shown as one replacement
    const locale_t locale = utf8Locale();
    if (!locale)
        return 1;
    // uselocale changes only this thread's locale, which mbrtowc and wcwidth read; it is put back
    // before returning.
    const locale_t previous = ::uselocale(locale);
    std::mbstate_t state{};
    wchar_t wide = 0;
    const std::size_t used = std::mbrtowc(&wide, character.data(), character.size(), &state);
    int columns = 1;
    if (used != static_cast<std::size_t>(-1) && used != static_cast<std::size_t>(-2))
        columns = ::wcwidth(wide);
    ::uselocale(previous);
    // wcwidth gives -1 for a non-printable character, counted here as one column; combining marks
    // give 0.
    return columns < 0 ? 1 : static_cast<std::size_t>(columns);
}

} // namespace

TerminalAbilities terminalAbilities(std::string_view term, std::string_view codeset) noexcept
{
    TerminalAbilities abilities;
    abilities.screen = true;
    // An unset TERM reaches here as "" and so means a plain stream.
    for (std::string_view plain : StreamTerms)
        if (term == plain)
            abilities.screen = false;
    abilities.utf8 = equalsIgnoringCase(codeset, "UTF-8") || equalsIgnoringCase(codeset, "utf8");
    return abilities;
}

TerminalAbilities terminalAbilities() noexcept
{
    const char* term = std::getenv("TERM");
    // The environment's character set without changing the process's locale.
    std::string codeset;
    // An empty name reads LC_ALL, LC_CTYPE and LANG from the environment into a separate locale
    // object.
    if (const locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
        if (const char* name = ::nl_langinfo_l(CODESET, locale))
            codeset = name;
        ::freelocale(locale);
    }
    return terminalAbilities(term ? term : "", codeset);
}

std::size_t displayWidth(std::string_view text)
{
    // The largest size_t as the limit never stops the walk, so the columns of the whole text come
    // back.
    return fitColumns(text, static_cast<std::size_t>(-1)).columns;
}

FittedText fitColumns(std::string_view text, std::size_t columns)
{
    FittedText fitted;
    while (fitted.bytes < text.size()) {
        const std::size_t length = characterLength(text, fitted.bytes);
        const std::size_t width = characterColumns(text.substr(fitted.bytes, length));
        // Stops before a character that would not fit whole: "aé" with 1 column gives 1 byte and 1
        // column.
        if (fitted.columns + width > columns)
            break;
        fitted.columns += width;
        fitted.bytes += length;
    }
    return fitted;
}

std::string asciiFallback(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            out += text[at++];
            continue;
        }
        // A stray non-ASCII byte gets length 1 and becomes a single '?'. For example, "5°" gives
        // "5deg ".
        const std::size_t length = characterLength(text, at);
        const std::string_view character = text.substr(at, length);
        std::string_view replaced = "?";
        for (const Replacement& r : AsciiReplacements)
            if (character == r.from)
                replaced = r.to;
        out += replaced;
        at += length;
    }
    return out;
}

} // namespace Cartivo::Platform
