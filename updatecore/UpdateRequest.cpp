#include "updatecore/UpdateRequest.h"

#include <Poco/TextIterator.h>
#include <Poco/UTF8Encoding.h>

#include <algorithm>
#include <array>

namespace Cartivo::UpdateCore {
namespace {

// The request template as the server expects it, split where the unit's
// fields go. The runs of blanks between the elements are part of the format.
constexpr std::array<std::string_view, 6> kTemplate = {
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>                 <Cartivo>                 "
    "<Request type=\"version\">                 <Unit id=\"",
    "\" type=\"",
    "\" number=\"",
    "\" revision=\"",
    "\" pcFirmware=\"",
    "\" />                 </Request>                </Cartivo>",
};

// XML 1.0 Char production (surrogates never get here: the decoder refuses them).
bool isXmlChar(int codePoint)
{
    return codePoint == 0x9 || codePoint == 0xA || codePoint == 0xD
        || (codePoint >= 0x20 && codePoint <= 0xFFFD) || (codePoint >= 0x10000 && codePoint <= 0x10FFFF);
}

struct Replacement {
    int codePoint;
    std::string_view text;
};

constexpr std::array<Replacement, 7> kReplacements = {{
    {'&', "&amp;"},
    {'<', "&lt;"},
    {'>', "&gt;"},
    {'"', "&quot;"},
    {'\t', "&#9;"},
    {'\n', "&#10;"},
    {'\r', "&#13;"},
}};

} // namespace

std::string escapeAttributeValue(std::string_view field)
{
    const std::string text(field);
    Poco::UTF8Encoding utf8;
    Poco::TextIterator it(text, utf8);
    const Poco::TextIterator end(text);
    std::string escaped;
    escaped.reserve(text.size());
    for (; it != end; ++it) {
        const int codePoint = *it;
        if (codePoint < 0 || !isXmlChar(codePoint)) {
            throw InvalidFieldError("unit field is not XML text in UTF-8");
        }
        const auto replacement = std::find_if(kReplacements.begin(), kReplacements.end(),
                                              [codePoint](const Replacement& r) { return r.codePoint == codePoint; });
        if (replacement != kReplacements.end()) {
            escaped += replacement->text;
            continue;
        }
        // Valid UTF-8 encodes back to the very bytes it came from.
        unsigned char bytes[4];
        const int length = utf8.convert(codePoint, bytes, sizeof bytes);
        escaped.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    }
    return escaped;
}

std::string buildRequest(const UnitIdentity& unit)
{
    const std::string_view firmware =
        unit.pcFirmware && !unit.pcFirmware->empty() ? *unit.pcFirmware : kNoPcFirmware;
    const std::array<std::string_view, 5> fields = {unit.id, unit.type, unit.number, unit.revision, firmware};

    std::string request(kTemplate[0]);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        request += escapeAttributeValue(fields[i]);
        request += kTemplate[i + 1];
        // Stop early: a huge field should not be copied in full only to be refused.
        if (request.size() > kMaxRequestLength) {
            throw RequestTooLongError("update request longer than 1023 characters");
        }
    }
    return request;
}

} // namespace Cartivo::UpdateCore
