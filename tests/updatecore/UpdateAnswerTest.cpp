/*
 * Checks how evaluateAnswer turns an update server's XML answer into a CheckResult and an optional
 * output text. Most cases sit in kAnswerCases, and one parameterized test runs each of them,
 * comparing both the result and the output. answer() builds the usual Cartivo root with one
 * Response element around the given children. Two separate tests probe the limits: an answer
 * exactly kMaxAnswerSize bytes long against one a byte longer, and nesting at kMaxXmlDepth against
 * far deeper nesting, which parseUntrustedXml must refuse with XmlRefusedError.
 */
#include "updatecore/SafeXml.h"
#include "updatecore/UpdateAnswer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace Cartivo::UpdateCore {
namespace {

// One table row holds the body fed to evaluateAnswer, the CheckResult it must give and the output
// it must give. std::nullopt means no output at all, which every Refused and Failed row expects.
struct AnswerCase {
    const char* name;
    std::string body;
    CheckResult result;
    std::optional<std::string> output;
};

// Lets gtest show a row by its name instead of printing the whole body in failure messages.
void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::string kUrl = "https://updates.example/cartivo-2.1.pkg";

// The attribute text needs its own leading blank. For example, attributes ' error="False"' with no
// children give <Cartivo><Response error="False"></Response></Cartivo>.
std::string answer(const std::string& responseAttributes, const std::string& children)
{
    return "<Cartivo><Response" + responseAttributes + ">" + children + "</Response></Cartivo>";
}

// The rows pin these rules. Only the exact text False in VersionChange means no newer version,
// with a single blank as output, wherever it stands. Any other text means newer and needs a
// Download, whose last occurrence gives the output. A Response with neither is refused. Only
// error="True" exactly refuses. Names match case-sensitively, without prefix, and only as direct
// children of the first Response. Texts are trimmed and joined from CDATA, entities and nested
// elements. A wrong root, a missing Response, malformed XML or any DOCTYPE gives Failed, not
// Refused.
const AnswerCase kAnswerCases[] = {
    {"NoNewerVersion", answer(" error=\"False\"", "<VersionChange>False</VersionChange>"),
     CheckResult::NoNewerVersion, " "},
    {"NewerDownloadFirst",
     answer(" error=\"False\"", "<Download>" + kUrl + "</Download><VersionChange>True</VersionChange>"),
     CheckResult::NewerVersion, kUrl},
    {"NewerDownloadLast",
     answer(" error=\"False\"", "<VersionChange>True</VersionChange><Download>" + kUrl + "</Download>"),
     CheckResult::NewerVersion, kUrl},
    {"AnyOtherVersionChangeTextMeansNewer",
     answer("", "<VersionChange>false</VersionChange><Download>" + kUrl + "</Download>"), CheckResult::NewerVersion,
     kUrl},
    {"ErrorTrueWinsOverEverything",
     answer(" error=\"True\"", "<VersionChange>True</VersionChange><Download>" + kUrl + "</Download>"),
     CheckResult::Refused, std::nullopt},
    {"ErrorOtherTextIsValid", answer(" error=\"true\"", "<VersionChange>False</VersionChange>"),
     CheckResult::NoNewerVersion, " "},
    {"NewerWithoutDownload", answer(" error=\"False\"", "<VersionChange>True</VersionChange>"),
     CheckResult::Refused, std::nullopt},
    {"DownloadWithoutVersionChange", answer(" error=\"False\"", "<Download>" + kUrl + "</Download>"),
     CheckResult::Refused, std::nullopt},
    {"EmptyResponse", answer(" error=\"False\"", ""), CheckResult::Refused, std::nullopt},
    {"NoNewerVersionAfterDownload",
     answer("", "<Download>" + kUrl + "</Download><VersionChange>False</VersionChange>"),
     CheckResult::NoNewerVersion, " "},
    {"WalkStopsAtNoNewerVersion",
     answer("", "<VersionChange>False</VersionChange><Download>" + kUrl + "</Download>"),
     CheckResult::NoNewerVersion, " "},
    {"LastDownloadCounts",
     answer("", "<Download>https://old</Download><VersionChange>True</VersionChange><Download>" + kUrl
                    + "</Download>"),
     CheckResult::NewerVersion, kUrl},
    {"TextsTrimmedAndCdataRead",
     answer("", "\n  <VersionChange>\n  False \n</VersionChange>\n"), CheckResult::NoNewerVersion, " "},
    {"DownloadFromCdataAndEntities",
     answer("", "<VersionChange>True</VersionChange><Download> <![CDATA[https://u.example/a?b=1]]>&amp;c=2 "
                "</Download>"),
     CheckResult::NewerVersion, "https://u.example/a?b=1&c=2"},
    {"DownloadTextOfNestedElements",
     answer("", "<VersionChange>True</VersionChange><Download>https://<!-- note -->u.example/<b>x</b>.pkg"
                "</Download>"),
     CheckResult::NewerVersion, "https://u.example/x.pkg"},
    {"NonAsciiDownload",
     answer("", "<VersionChange>True</VersionChange><Download>https://u.example/\xC3\xA9t\xC3\xA9</Download>"),
     CheckResult::NewerVersion, "https://u.example/\xC3\xA9t\xC3\xA9"},
    {"NamesAreCaseSensitive",
     answer("", "<versionchange>False</versionchange><download>x</download>"), CheckResult::Refused,
     std::nullopt},
    {"PrefixedNamesDoNotMatch",
     "<Cartivo xmlns:u=\"urn:u\"><Response><u:VersionChange>False</u:VersionChange></Response></Cartivo>",
     CheckResult::Refused, std::nullopt},
    {"NestedElementsAreNotChildren",
     answer("", "<Wrap><VersionChange>False</VersionChange></Wrap>"), CheckResult::Refused, std::nullopt},
    {"FirstResponseCounts",
     "<Cartivo><Response error=\"True\"/><Response><VersionChange>False</VersionChange></Response></Cartivo>",
     CheckResult::Refused, std::nullopt},
    {"CommentsAndInstructionsAroundRoot",
     "<?xml version=\"1.0\"?><!-- hi --><?Cartivo x?><Cartivo><!-- r --><Response>"
     "<VersionChange>False</VersionChange></Response></Cartivo>",
     CheckResult::NoNewerVersion, " "},
    {"MissingResponse", "<Cartivo><Answer/></Cartivo>", CheckResult::Failed, std::nullopt},
    {"ResponseOutsideRoot", "<Other><Response><VersionChange>False</VersionChange></Response></Other>",
     CheckResult::Failed, std::nullopt},
    {"NotXml", "Internal Server Error", CheckResult::Failed, std::nullopt},
    {"Empty", "", CheckResult::Failed, std::nullopt},
    {"Truncated", "<Cartivo><Response><VersionChange>False</VersionChange>", CheckResult::Failed, std::nullopt},
    {"UndeclaredEntity", answer("", "<VersionChange>&no;</VersionChange>"), CheckResult::Failed, std::nullopt},
    {"InternalDtd",
     "<!DOCTYPE Cartivo [<!ENTITY v \"False\">]>" + answer("", "<VersionChange>&v;</VersionChange>"),
     CheckResult::Failed, std::nullopt},
    {"EntityExpansionBomb",
     "<!DOCTYPE Cartivo [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
     "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
         + answer("", "<VersionChange>True</VersionChange><Download>&d;&d;&d;&d;</Download>"),
     CheckResult::Failed, std::nullopt},
    {"ExternalDtd", "<!DOCTYPE Cartivo SYSTEM \"file:///etc/hostname\">" + answer("", "<VersionChange>False</VersionChange>"),
     CheckResult::Failed, std::nullopt},
    {"ExternalEntity",
     "<!DOCTYPE Cartivo [<!ENTITY h SYSTEM \"file:///etc/hostname\">]>"
         + answer("", "<VersionChange>True</VersionChange><Download>&h;</Download>"),
     CheckResult::Failed, std::nullopt},
};

class AnswerTable : public testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerTable, Evaluates)
{
    const AnswerCase& c = GetParam();
    // Result and output are checked separately. An answer that classifies right but leaves a stray
    // output, or none where one is due, still fails.
    const CheckOutcome outcome = evaluateAnswer(c.body);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.output, c.output);
}

// Each instance is named after its row, so row names must stay unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(UpdateAnswer, AnswerTable, testing::ValuesIn(kAnswerCases),
                         [](const testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

TEST(UpdateAnswer, AnswersOverOneMebibyteAreRefused)
{
    const std::string valid = answer("", "<VersionChange>True</VersionChange><Download>" + kUrl + "</Download>");
    // The comment markers take 7 bytes, so the padding makes atLimit exactly kMaxAnswerSize bytes
    // long without changing what the answer says. valid must be shorter than kMaxAnswerSize minus
    // 7, or the size_t subtraction wraps.
    const std::string comment = "<!--" + std::string(kMaxAnswerSize - valid.size() - 7, 'p') + "-->";
    std::string atLimit = valid + comment;
    ASSERT_EQ(atLimit.size(), kMaxAnswerSize);
    EXPECT_EQ(evaluateAnswer(atLimit).result, CheckResult::NewerVersion);
    // A blank after the root element is still well-formed XML, so only the size can turn this
    // answer into Failed.
    atLimit += " ";
    EXPECT_EQ(evaluateAnswer(atLimit).result, CheckResult::Failed);
}

TEST(SafeXml, RefusesDeepNestingWithoutCrashing)
{
    std::string shallow;
    // Exactly kMaxXmlDepth levels of nesting must still parse.
    for (std::size_t i = 0; i < kMaxXmlDepth; ++i) shallow += "<a>";
    for (std::size_t i = 0; i < kMaxXmlDepth; ++i) shallow += "</a>";
    EXPECT_NO_THROW(parseUntrustedXml(shallow));

    std::string deep;
    // With 300000 opening tags, the refusal must come as XmlRefusedError rather than a crash, and
    // evaluateAnswer must report it as Failed.
    for (int i = 0; i < 300000; ++i) deep += "<a>";
    EXPECT_THROW(parseUntrustedXml(deep), XmlRefusedError);
    EXPECT_EQ(evaluateAnswer(deep).result, CheckResult::Failed);
}

} // namespace
} // namespace Cartivo::UpdateCore
