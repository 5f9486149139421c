/*
 * Checks buildRequest, which fills a fixed XML request template from a UnitIdentity, and
 * escapeAttributeValue. expectedRequest writes the template out separately, so any change to the
 * text sent shows as a mismatch. Fields that XML cannot hold must throw InvalidFieldError.
 * Requests whose escaped text exceeds kMaxRequestLength must throw RequestTooLongError.
 */
#include "updatecore/UpdateRequest.h"

#include <gtest/gtest.h>

#include <string>

namespace Cartivo::UpdateCore {
namespace {

std::string blanks(std::size_t n)
{
    return std::string(n, ' ');
}

// The request as the update servers expect it, written out independently of
// the code under test.
std::string expectedRequest(const std::string& id, const std::string& type, const std::string& number,
                            const std::string& revision, const std::string& firmware)
{
    // The runs of 17 and 16 blanks belong to the exact text compared, so they cannot be tidied
    // away.
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>" + blanks(17) + "<Cartivo>" + blanks(17)
         + "<Request type=\"version\">" + blanks(17) + "<Unit id=\"" + id + "\" type=\"" + type + "\" number=\""
         + number + "\" revision=\"" + revision + "\" pcFirmware=\"" + firmware + "\" />" + blanks(17)
         + "</Request>" + blanks(16) + "</Cartivo>";
}

TEST(UpdateRequest, FillsTheTemplateExactly)
{
    const UnitIdentity unit{"SN-42", "CartX", "1234", "B", std::string_view("FW 1.0")};
    EXPECT_EQ(buildRequest(unit), expectedRequest("SN-42", "CartX", "1234", "B", "FW 1.0"));
}

TEST(UpdateRequest, MissingOrEmptyFirmwareIsNotConnected)
{
    // An absent firmware and an empty one must both be sent as Not Connected.
    const UnitIdentity absent{"", "T", "N", "R", std::nullopt};
    const UnitIdentity empty{"", "T", "N", "R", std::string_view("")};
    EXPECT_EQ(buildRequest(absent), expectedRequest("", "T", "N", "R", "Not Connected"));
    EXPECT_EQ(buildRequest(empty), expectedRequest("", "T", "N", "R", "Not Connected"));
}

TEST(UpdateRequest, EscapesWhatWouldChangeTheDocument)
{
    struct Case {
        std::string field;
        std::string escaped;
    };
    // Only the double quote, the angle brackets, the ampersand and control characters change. An
    // apostrophe stays, since values sit in double quotes. An ampersand is escaped even when it
    // already starts an entity, so no input counts as pre-escaped. Tab, CR and LF become numeric
    // references, and valid multibyte UTF-8 passes through unchanged.
    const Case cases[] = {
        {"plain-Text 1.0", "plain-Text 1.0"},
        {"a\"b", "a&quot;b"},
        {"<Unit/>", "&lt;Unit/&gt;"},
        {"x&amp;y", "x&amp;amp;y"},
        {"it's", "it's"},
        {"tab\there", "tab&#9;here"},
        {"line\r\nbreak", "line&#13;&#10;break"},
        {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x9A\x80", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x9A\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escapeAttributeValue(c.field), c.escaped) << c.field;
    }
}

TEST(UpdateRequest, RefusesTextXmlCannotCarry)
{
    // The nul case needs its explicit length of 10, or the string would end at the nul. Each case
    // goes both to escapeAttributeValue and, as the unit id, to buildRequest.
    const std::string cases[] = {
        std::string("nul\0inside", 10),
        "bell\x07",
        "\xC3",             // truncated sequence
        "\xC0\xAF",         // over-long encoding of '/'
        "\xED\xA0\x80",     // surrogate
        "\xF4\x90\x80\x80", // beyond U+10FFFF
        "\xEF\xBF\xBF",     // U+FFFF
        "\xFF",
    };
    for (const std::string& field : cases) {
        EXPECT_THROW(escapeAttributeValue(field), InvalidFieldError) << testing::PrintToString(field);
        const UnitIdentity unit{field, "T", "N", "R", std::nullopt};
        EXPECT_THROW(buildRequest(unit), InvalidFieldError) << testing::PrintToString(field);
    }
}

TEST(UpdateRequest, LongestAcceptedRequestIs1023Bytes)
{
    // base is the shortest request these fields allow. An id of kMaxRequestLength minus base bytes
    // fills the request to the limit exactly, and one byte more is refused.
    const std::size_t base = expectedRequest("", "T", "N", "R", "Not Connected").size();
    ASSERT_LT(base, kMaxRequestLength);

    const std::string fits(kMaxRequestLength - base, 'x');
    const UnitIdentity atLimit{fits, "T", "N", "R", std::nullopt};
    EXPECT_EQ(buildRequest(atLimit).size(), kMaxRequestLength);

    const std::string tooLong = fits + "x";
    const UnitIdentity overLimit{tooLong, "T", "N", "R", std::nullopt};
    EXPECT_THROW(buildRequest(overLimit), RequestTooLongError);

    // The limit applies to the text sent, escapes included.
    const std::string quotes((kMaxRequestLength - base) / 6 + 1, '"');
    const UnitIdentity escapedOver{quotes, "T", "N", "R", std::nullopt};
    EXPECT_THROW(buildRequest(escapedOver), RequestTooLongError);

    // The firmware field counts toward the limit as well.
    const std::string huge(1 << 20, 'y');
    const UnitIdentity firmwareOver{"", "T", "N", "R", std::string_view(huge)};
    EXPECT_THROW(buildRequest(firmwareOver), RequestTooLongError);
}

} // namespace
} // namespace Cartivo::UpdateCore
