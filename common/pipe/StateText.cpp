/*
 * Writes and reads the pipe's one-line state text. buildStateText walks a provider's parameters in
 * index order and escapes each key and value through the shared Escapes table. The published form
 * replaces the DrawerEvent Pin value with stars of the same length. readStateText scans the text
 * once and decodes each token between separators with decodeStateField. Between tokens it keeps
 * only the selected provider, the selected parameter and the last key.
 */
#include "common/pipe/StateText.h"

#include "common/state/Providers.h"
#include "common/state/ValueText.h"
#include "platform/text/AsciiText.h"

#include <array>
#include <optional>
#include <stdexcept>

namespace Cartivo {

namespace {

struct Escape {
    char plain;
    std::string_view encoded;
};

// The characters that would end a token early, and '%' itself.
constexpr std::array Escapes{
    Escape{'%', "%25"},
    Escape{':', "%3A"},
    Escape{';', "%3B"},
};

constexpr std::string_view StateTypeKey = "StateType";
constexpr int LowestType = static_cast<int>(ProviderType::CartConfiguration);
constexpr int HighestType = static_cast<int>(ProviderType::DrawerStatus15);

void appendEncoded(std::string& out, std::string_view field)
{
    for (const char c : field) {
        const Escape* escape = nullptr;
        // Each plain character appears once in the table, so at most one escape matches; any other
        // character is copied unchanged.
        for (const auto& candidate : Escapes)
            if (candidate.plain == c)
                escape = &candidate;
        if (escape)
            out += escape->encoded;
        else
            out += c;
    }
}

// The plain character of an escape sequence at the start of text, if any.
std::optional<char> escapeAt(std::string_view text)
{
    // A '%' with fewer than two characters after it is copied as it stands, so "50%" decodes to
    // itself.
    if (text.size() < 3 || text[0] != '%')
        return std::nullopt;
    // The two characters are compared after toUpper, so "%3a" decodes to ':' just as "%3A" does. A
    // pair the table lacks, such as "%41", stays as three plain characters.
    for (const auto& escape : Escapes)
        if (Platform::Ascii::toUpper(text[1]) == escape.encoded[1]
            && Platform::Ascii::toUpper(text[2]) == escape.encoded[2])
            return escape.plain;
    return std::nullopt;
}

} // namespace

std::string encodeStateField(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    appendEncoded(out, field);
    return out;
}

std::string decodeStateField(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size();) {
        // The output is never rescanned, so "%253A" decodes to "%3A" and not to ':'. This keeps
        // decoding the exact reverse of appendEncoded.
        if (const auto plain = escapeAt(field.substr(i))) {
            out += *plain;
            i += 3;
        } else {
            out += field[i++];
        }
    }
    return out;
}

namespace {

// The state text with the value at maskedIndex (if any) as one '*' per
// character.
std::string buildStateText(const StateProvider& provider, int maskedIndex)
{
    std::string text;
    text.reserve(64 + 32 * static_cast<std::size_t>(provider.parameterCount()));
    text += StateTypeKey;
    text += ':';
    text += std::to_string(static_cast<int>(provider.type()));
    text += ';';
    for (int i = 0; i < provider.parameterCount(); ++i) {
        const Parameter& parameter = provider.parameter(i);
        appendEncoded(text, parameter.description().keyView());
        text += ':';
        // The stars count the characters of the formatted value before escaping, so a
        // four-character pin becomes "****".
        if (i == maskedIndex)
            text.append(formatValue(parameter.value()).size(), '*');
        else
            appendEncoded(text, formatValue(parameter.value()));
        text += ';';
    }
    return text;
}

} // namespace

std::string stateText(const StateProvider& provider)
{
    return buildStateText(provider, -1);
}

std::string publishedStateText(const StateProvider& provider)
{
    // Only DrawerEvent texts are masked; for every other type the index -1 matches no parameter.
    return buildStateText(provider, provider.type() == ProviderType::DrawerEvent ? DrawerEventIndex::Pin : -1);
}

int readStateText(std::string_view text, const StateProviderLookup& lookup)
{
    int result = 0;
    StateProvider* provider = nullptr;
    Parameter* parameter = nullptr;
    std::string key;
    std::size_t tokenStart = 0;

    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != ':' && c != ';')
            continue;
        // Tokens are cut at the raw ':' and ';' before they are decoded. An escaped separator such
        // as "%3B" inside a value therefore never splits the value.
        const std::string token = decodeStateField(text.substr(tokenStart, i - tokenStart));
        tokenStart = i + 1;

        if (c == ':') {
            key = token;
            // Every new key clears the parameter. A value after an unknown key, or after any key
            // while no provider is selected, is not stored into the previously matched parameter.
            parameter = nullptr;
            if (provider && key.size() <= MaxStateToken) {
                if (const auto index = provider->indexOf(key))
                    parameter = &provider->parameter(*index);
            }
            continue;
        }

        // A matched parameter takes the value, even if a provider has a parameter keyed
        // "StateType".
        if (parameter) {
            parseValue(token, parameter->kind(), parameter->value());
        } else if (key == StateTypeKey) {
            // A token that is not a number is read by parseInt32. If it gives 0, the text throws,
            // as an explicit 0 does.
            const int type = parseInt32(token);
            if (type == 0)
                throw std::runtime_error("Cannot get a state provider of type none.");
            // An out-of-range id, a missing lookup or a null result leaves no provider selected.
            // The later pairs are then ignored, but the id is still returned, so for
            // "StateType:9;" the result is 9 and nothing is stored.
            provider = (type >= LowestType && type <= HighestType && lookup) ? lookup(type) : nullptr;
            result = type;
        }
    }
    return result;
}

int readStateText(std::string_view text)
{
    return readStateText(text, [](int type) { return providerOfType(type); });
}

} // namespace Cartivo
