// CheckForUpdate end to end, through the shared library's C interface,
// against HTTPS servers on 127.0.0.1 whose CA is trusted through SSL_CERT_FILE.

#include "updatecore/CartivoUpdateCore.h"

#include "support/ChildProcess.h"
#include "support/TempRoot.h"
#include "tools/testca/TestCa.h"
#include "updatecore/UpdateTestServer.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NamedNodeMap.h>
#include <Poco/DOM/NodeList.h>
#include <Poco/Net/HTTPStreamFactory.h>
#include <Poco/SAX/XMLReader.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace Cartivo::Test {
namespace {

// Download URL that the canned answers return and that successful checks must hand back unchanged.
const std::string kUrl = "https://updates.example/cartivo-2.1.pkg";

std::string blanks(std::size_t n)
{
    return std::string(n, ' ');
}

// The request body must match byte for byte, including the runs of 17 and 16 spaces between
// elements. A null or empty firmware shows up here as "Not Connected".
std::string expectedRequest(const std::string& id, const std::string& firmware)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>" + blanks(17) + "<Cartivo>" + blanks(17)
         + "<Request type=\"version\">" + blanks(17) + "<Unit id=\"" + id
         + "\" type=\"CartX\" number=\"1234\" revision=\"B\" pcFirmware=\"" + firmware + "\" />" + blanks(17)
         + "</Request>" + blanks(16) + "</Cartivo>";
}

// Widens by copying each char, which is correct only for ASCII input.
std::wstring wide(const std::string& ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

struct Call {
    // Stays -1 if the call never returns a value.
    int result = -1;
    bool outputUntouched = true;
    std::wstring output;
};

struct Arguments {
    std::optional<std::wstring> url;
    const char* id = "SN-42";
    const char* type = "CartX";
    const char* number = "1234";
    const char* revision = "B";
    // Null by default, which the library sends as "Not Connected".
    const char* firmware = nullptr;
};

// Calls CheckForUpdate with a sentinel in the output, frees what it returns.
Call check(const Arguments& a)
{
    // The output pointer starts at this local array. If it still points there afterwards, the
    // library never wrote the output.
    wchar_t sentinel[] = L"sentinel";
    wchar_t* download = sentinel;
    Call call;
    call.result = CheckForUpdate(a.url ? a.url->c_str() : nullptr, a.id, a.type, a.number, a.revision, a.firmware,
                                 &download);
    // Once the output has been written it is copied, unless null, and handed back to
    // CartivoFreeString in every written case, including null.
    call.outputUntouched = download == sentinel;
    if (!call.outputUntouched) {
        if (download != nullptr) {
            call.output = download;
        }
        CartivoFreeString(download);
    }
    return call;
}

Call check(const std::string& url)
{
    Arguments a;
    a.url = wide(url);
    return check(a);
}

// The answer's elements alone, to follow a DOCTYPE.
std::string answerElements(const std::string& errorText, const std::string& children)
{
    // Lets a test put a DOCTYPE in front without the XML declaration that answer() adds.
    return "<Cartivo>\n  <Response error=\"" + errorText + "\">" + children + "</Response>\n</Cartivo>\n";
}

std::string answer(const std::string& errorText, const std::string& children)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + answerElements(errorText, children);
}

class CheckForUpdateTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Certificates are made once per suite and shared by all tests. ca.pem is the CA that each
        // test trusts through SSL_CERT_FILE.
        s_folder = std::make_unique<TempRoot>();
        const TestCa::CertificateAuthority trusted("Cartivo Test CA");
        trusted.writeCertificate(path("ca.pem"));
        trusted.issueServerCertificate({}, path("server.pem"), path("server-key.pem"));
        // Signed by the trusted CA but naming only update.example, so it fails the host-name check
        // on loopback.
        trusted.issueServerCertificate({{"update.example"}, {}}, path("other-name.pem"), path("other-name-key.pem"));
        // A complete second PKI whose CA is never trusted, used for the "another CA" case.
        s_untrusted = TestCa::generatePki(s_folder->path() / "untrusted");
    }

    static void TearDownTestSuite() { s_folder.reset(); }

    static std::filesystem::path path(const std::string& name) { return s_folder->path() / name; }

    void SetUp() override
    {
        // Each test gets a fresh server and its own SSL_CERT_FILE setting. TearDown removes them
        // in reverse order.
        m_trust = std::make_unique<ScopedEnv>("SSL_CERT_FILE", path("ca.pem").string());
        m_server = std::make_unique<UpdateTestServer>(path("server.pem"), path("server-key.pem"));
    }

    void TearDown() override
    {
        m_server.reset();
        m_trust.reset();
    }

    static std::unique_ptr<TempRoot> s_folder;
    static TestCa::PkiFiles s_untrusted;
    std::unique_ptr<ScopedEnv> m_trust;
    std::unique_ptr<UpdateTestServer> m_server;
};

std::unique_ptr<TempRoot> CheckForUpdateTest::s_folder;
TestCa::PkiFiles CheckForUpdateTest::s_untrusted;

struct ServerCase {
    const char* name;
    CannedAnswer answer;
    int result;
    std::optional<std::wstring> output; // nullopt: left untouched
};

// Makes gtest print the case name instead of a byte dump of the struct.
void PrintTo(const ServerCase& c, std::ostream* os)
{
    *os << c.name;
}

// Result codes as the cases require them: 0 for no newer version, 1 with the download URL, 3 for a
// well-formed answer that refuses or lacks the needed elements, and 2 when the answer cannot be
// used. Only the cases listed with an output expect the output to be written.
const ServerCase kServerCases[] = {
    {"NoNewerVersion", {200, answer("False", "<VersionChange>False</VersionChange>")}, 0, L" "},
    {"NewerDownloadFirst",
     {200, answer("False", "<Download>" + kUrl + "</Download><VersionChange>True</VersionChange>")}, 1,
     wide(kUrl)},
    {"NewerDownloadLast",
     {200, answer("False", "<VersionChange>True</VersionChange><Download>" + kUrl + "</Download>")}, 1,
     wide(kUrl)},
    {"HttpStatusIsNotExamined",
     {500, answer("False", "<VersionChange>True</VersionChange><Download>" + kUrl + "</Download>")}, 1,
     wide(kUrl)},
    {"NonAsciiDownload",
     {200, answer("False", "<VersionChange>True</VersionChange><Download>https://u.example/\xC3\xA9\xE2\x82\xAC"
                           "</Download>")},
     1, L"https://u.example/\u00e9\u20ac"},
    {"ErrorTrue",
     {200, answer("True", "<VersionChange>True</VersionChange><Download>" + kUrl + "</Download>")}, 3,
     std::nullopt},
    {"NewerWithoutDownload", {200, answer("False", "<VersionChange>True</VersionChange>")}, 3, std::nullopt},
    {"NoVersionChange", {200, answer("False", "<Download>" + kUrl + "</Download>")}, 3, std::nullopt},
    {"MissingResponse", {200, "<Cartivo><Status>ok</Status></Cartivo>"}, 2, std::nullopt},
    {"MissingRoot", {200, "<Update><Response/></Update>"}, 2, std::nullopt},
    {"NotXml", {404, "not found"}, 2, std::nullopt},
    {"EmptyAnswer", {204, ""}, 2, std::nullopt},
    {"DoctypeWithInternalEntity",
     {200, "<!DOCTYPE Cartivo [<!ENTITY v \"False\">]>"
               "<Cartivo><Response><VersionChange>&v;</VersionChange></Response></Cartivo>"},
     2, std::nullopt},
    {"AnswerOverOneMebibyte",
     {200, answer("False", "<VersionChange>True</VersionChange><Download>" + kUrl + "</Download>")
               + "<!--" + std::string(1024 * 1024, 'p') + "-->"},
     2, std::nullopt},
};

class ServerAnswers : public CheckForUpdateTest, public testing::WithParamInterface<ServerCase> {};

TEST_P(ServerAnswers, GiveTheResultAndOutput)
{
    const ServerCase& c = GetParam();
    m_server->setAnswer("/check", c.answer);
    const Call call = check(m_server->url("/check"));
    EXPECT_EQ(call.result, c.result);
    if (c.output) {
        ASSERT_FALSE(call.outputUntouched);
        EXPECT_EQ(call.output, *c.output);
    } else {
        EXPECT_TRUE(call.outputUntouched);
    }
    // Each call makes exactly one request, whatever the answer.
    EXPECT_EQ(m_server->requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(CheckForUpdate, ServerAnswers, testing::ValuesIn(kServerCases),
                         [](const testing::TestParamInfo<ServerCase>& info) { return info.param.name; });

TEST_F(CheckForUpdateTest, PostsTheRequestTemplateWithTheAcceptHeader)
{
    m_server->setAnswer("/api/update?channel=stable", {200, answer("False", "<VersionChange>False</VersionChange>")});
    struct FirmwareCase {
        const char* given;
        std::string sent;
    };
    // Null and empty firmware are both sent as "Not Connected".
    const FirmwareCase cases[] = {{nullptr, "Not Connected"}, {"", "Not Connected"}, {"BIOS 2.04", "BIOS 2.04"}};
    for (const FirmwareCase& c : cases) {
        Arguments a;
        a.url = wide(m_server->url("/api/update?channel=stable"));
        a.firmware = c.given;
        EXPECT_EQ(check(a).result, 0);
    }
    const auto requests = m_server->requests();
    ASSERT_EQ(requests.size(), std::size(cases));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_EQ(requests[i].target, "/api/update?channel=stable");
        // The Accept header must be exactly these eight characters, with a literal backslash. The
        // size check rules out any other reading of the escape.
        EXPECT_EQ(requests[i].accept, "text\\xml");
        EXPECT_EQ(requests[i].accept.size(), 8u);
        EXPECT_EQ(requests[i].body, expectedRequest("SN-42", cases[i].sent));
    }
}

TEST_F(CheckForUpdateTest, QuotesAndAngleBracketsInUnitFieldsStayText)
{
    m_server->setAnswer("/check", {200, answer("False", "<VersionChange>False</VersionChange>")});
    // Each id holds quotes, angle brackets or an ampersand. The check passes only if the id
    // reaches the server as one escaped attribute value, not as extra markup.
    const std::string hostile[] = {
        "a\"b<c>&d'e",
        "x\" type=\"evil",
        "\"/><Unit id=\"injected\"/><X a=\"",
    };
    for (const std::string& id : hostile) {
        Arguments a;
        a.url = wide(m_server->url("/check"));
        a.id = id.c_str();
        EXPECT_EQ(check(a).result, 0) << id;
    }
    const auto requests = m_server->requests();
    ASSERT_EQ(requests.size(), std::size(hostile));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        Poco::XML::DOMParser parser;
        Poco::AutoPtr<Poco::XML::Document> document;
        ASSERT_NO_THROW(document = parser.parseString(requests[i].body)) << requests[i].body;
        Poco::AutoPtr<Poco::XML::NodeList> units = document->getElementsByTagName("Unit");
        ASSERT_EQ(units->length(), 1u) << requests[i].body;
        auto* unit = static_cast<Poco::XML::Element*>(units->item(0));
        EXPECT_EQ(unit->getAttribute("id"), hostile[i]);
        EXPECT_EQ(unit->getAttribute("type"), "CartX");
        Poco::AutoPtr<Poco::XML::NamedNodeMap> attributes = unit->attributes();
        // Five attributes means the id added none: id, type, number, revision and pcFirmware.
        EXPECT_EQ(attributes->length(), 5u);
    }
}

TEST_F(CheckForUpdateTest, OverLongRequestIsNotSent)
{
    m_server->setAnswer("/check", {200, answer("False", "<VersionChange>False</VersionChange>")});
    // A 900-character id makes the request too long. The result is 3 and nothing reaches the
    // server.
    const std::string longId(900, 'x');
    Arguments a;
    a.url = wide(m_server->url("/check"));
    a.id = longId.c_str();
    const Call call = check(a);
    EXPECT_EQ(call.result, 3);
    EXPECT_TRUE(call.outputUntouched);
    EXPECT_TRUE(m_server->requests().empty());
}

TEST_F(CheckForUpdateTest, EmptyRequiredArgumentsReturnZeroWithoutConnecting)
{
    m_server->setAnswer("/check", {200, answer("False", "<VersionChange>False</VersionChange>")});
    const std::wstring url = wide(m_server->url("/check"));
    Arguments base;
    base.url = url;
    // Each copy empties or nulls one required argument: the URL, type, number or revision. All of
    // them give 0 with the output untouched and no request.
    std::vector<Arguments> cases(7, base);
    cases[0].url = L"";
    cases[1].url = std::nullopt;
    cases[2].type = "";
    cases[3].number = "";
    cases[4].revision = "";
    cases[5].type = nullptr;
    cases[6].revision = nullptr;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Call call = check(cases[i]);
        EXPECT_EQ(call.result, 0) << "case " << i;
        EXPECT_TRUE(call.outputUntouched) << "case " << i;
    }
    EXPECT_TRUE(m_server->requests().empty());

    // The unit id may be empty or null: the check goes ahead.
    base.id = nullptr;
    EXPECT_EQ(check(base).result, 0);
    ASSERT_EQ(m_server->requests().size(), 1u);
    EXPECT_EQ(m_server->requests()[0].body, expectedRequest("", "Not Connected"));
}

TEST_F(CheckForUpdateTest, NullOutputPointerIsRefusedWithoutConnecting)
{
    m_server->setAnswer("/check", {200, answer("False", "<VersionChange>False</VersionChange>")});
    const std::wstring url = wide(m_server->url("/check"));
    // A null output pointer gives 3 before any connection. An empty id is accepted here.
    EXPECT_EQ(CheckForUpdate(url.c_str(), "", "T", "N", "R", nullptr, nullptr), 3);
    EXPECT_TRUE(m_server->requests().empty());
}

TEST_F(CheckForUpdateTest, OnlyHttpsAddressesAreUsed)
{
    // Every address below, including this server's own URL, must give 2 before any request reaches
    // the server. The list covers upper-case and other schemes, a file URI, no scheme, an empty
    // host and an unclosed IPv6 bracket.
    UpdateTestServer plain;
    plain.setAnswer("/check", {200, answer("False", "<VersionChange>True</VersionChange><Download>http://evil</Download>")});
    const std::string addresses[] = {
        plain.url("/check"),
        "HTTP://127.0.0.1:" + std::to_string(plain.port()) + "/check",
        "ftp://127.0.0.1:" + std::to_string(plain.port()) + "/check",
        "file:///etc/hostname",
        "127.0.0.1:" + std::to_string(plain.port()),
        "https:///no-host",
        "https://[::1",
    };
    for (const std::string& address : addresses) {
        const Call call = check(address);
        EXPECT_EQ(call.result, 2) << address;
        EXPECT_TRUE(call.outputUntouched) << address;
    }
    EXPECT_TRUE(plain.requests().empty());
}

TEST_F(CheckForUpdateTest, ServerCertificateMustBeTrustedAndNameTheHost)
{
    const std::string newer = answer("False", "<VersionChange>True</VersionChange><Download>" + kUrl + "</Download>");

    // The trusted certificate names localhost and 127.0.0.1: both forms work.
    m_server->setAnswer("/check", {200, newer});
    // The two-argument url picks the host form, and the certificate must match both.
    EXPECT_EQ(check(m_server->url("/check", "localhost")).result, 1);
    EXPECT_EQ(check(m_server->url("/check", "127.0.0.1")).result, 1);

    struct Case {
        const char* name;
        std::filesystem::path certificate;
        std::filesystem::path key;
    };
    // Each server presents a certificate that fails one check: chain or name. The handshake must
    // fail before any request is made.
    const Case cases[] = {
        {"signed by another CA", s_untrusted.serverCertificate, s_untrusted.serverKey},
        {"trusted CA, other host name", path("other-name.pem"), path("other-name-key.pem")},
    };
    for (const Case& c : cases) {
        UpdateTestServer server(c.certificate, c.key);
        server.setAnswer("/check", {200, newer});
        const Call call = check(server.url("/check"));
        EXPECT_EQ(call.result, 2) << c.name;
        EXPECT_TRUE(call.outputUntouched) << c.name;
        EXPECT_TRUE(server.requests().empty()) << c.name;
    }

    // Trust comes from the system store only: without our CA in it the good
    // server is refused too.
    m_trust = std::make_unique<ScopedEnv>("SSL_CERT_FILE", s_untrusted.caCertificate.string());
    EXPECT_EQ(check(m_server->url("/check")).result, 2);
}

TEST_F(CheckForUpdateTest, AnswerWithDoctypeFetchesNothing)
{
    // A second server that records whatever an entity resolver would fetch,
    // and a URI opener able to fetch it, so a parser that followed the
    // declarations would leave a trace there.
    UpdateTestServer recorder;
    // These three paths serve what the DOCTYPEs point to: an external general entity, an external
    // DTD and an external parameter entity.
    recorder.setAnswer("/entity", {200, kUrl});
    recorder.setAnswer("/dtd", {200, "<!ENTITY v \"False\">"});
    recorder.setAnswer("/param", {200, "<!ENTITY v \"False\">"});
    // Lets Poco's URI opener fetch http URIs, so a parser that loads external entities really
    // reaches the recorder. It is unregistered at the end of the test.
    Poco::Net::HTTPStreamFactory::registerFactory();

    const std::string answers[] = {
        "<!DOCTYPE Cartivo [<!ENTITY e SYSTEM \"" + recorder.url("/entity") + "\">]>"
            + answerElements("False", "<VersionChange>True</VersionChange><Download>&e;</Download>"),
        "<!DOCTYPE Cartivo SYSTEM \"" + recorder.url("/dtd") + "\">"
            + answerElements("False", "<VersionChange>&v;</VersionChange>"),
        "<!DOCTYPE Cartivo [<!ENTITY % p SYSTEM \"" + recorder.url("/param") + "\"> %p;]>"
            + answerElements("False", "<VersionChange>&v;</VersionChange>"),
    };

    // The set-up works: a parser that loads external entities fetches each.
    for (const std::string& body : answers) {
        Poco::XML::DOMParser permissive;
        permissive.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, true);
        permissive.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, true);
        Poco::AutoPtr<Poco::XML::Document> document = permissive.parseString(body);
    }
    // Proves the set-up: one recorder request per answer when external entities are enabled.
    ASSERT_EQ(recorder.requests().size(), std::size(answers));

    for (const std::string& body : answers) {
        m_server->setAnswer("/check", {200, body});
        const Call call = check(m_server->url("/check"));
        EXPECT_EQ(call.result, 2) << body;
        EXPECT_TRUE(call.outputUntouched) << body;
    }
    // Each answer reached the update server once. The recorder count below must not grow past what
    // the permissive parser caused.
    EXPECT_EQ(m_server->requests().size(), std::size(answers));
    EXPECT_EQ(recorder.requests().size(), std::size(answers)) << "the update check fetched something";
    Poco::Net::HTTPStreamFactory::unregisterFactory();
}

TEST_F(CheckForUpdateTest, CommandLineClientPrintsResultAndDownload)
{
    // The command-line client exits 0 and prints the result and download on a newer version. It
    // exits 1 with result 2 on a plain-HTTP address, 2 on a usage error, and 0 for help.
    m_server->setAnswer("/check", {200, answer("False", "<VersionChange>True</VersionChange><Download>" + kUrl
                                                            + "</Download>")});
    const std::map<std::string, std::string> env{{"SSL_CERT_FILE", path("ca.pem").string()}};

    const RunResult newer = runProgram(CARTIVO_UPDATE_CHECK,
                                       {m_server->url("/check"), "--type", "CartX", "--number", "1234",
                                        "--revision", "B", "--id", "SN-42", "--firmware", "BIOS 2.04"},
                                       env);
    EXPECT_EQ(newer.exitCode, 0) << newer.output;
    EXPECT_EQ(newer.output, "result: 1 (newer version)\ndownload: " + kUrl + "\n");
    ASSERT_EQ(m_server->requests().size(), 1u);
    EXPECT_EQ(m_server->requests()[0].body, expectedRequest("SN-42", "BIOS 2.04"));

    const RunResult plain = runProgram(CARTIVO_UPDATE_CHECK,
                                       {"http://127.0.0.1:1/check", "--type", "T", "--number", "N", "--revision", "R"},
                                       env);
    EXPECT_EQ(plain.exitCode, 1) << plain.output;
    EXPECT_EQ(plain.output, "result: 2 (exchange failed)\n");

    // Missing the number and revision options is a usage error, and nothing is sent.
    const RunResult usage = runProgram(CARTIVO_UPDATE_CHECK, {m_server->url("/check"), "--type", "T"}, env);
    EXPECT_EQ(usage.exitCode, 2) << usage.output;
    EXPECT_EQ(m_server->requests().size(), 1u);

    const RunResult help = runProgram(CARTIVO_UPDATE_CHECK, {"--help"}, env);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("Exit status"), std::string::npos);
}

TEST(UpdateCoreLibrary, ExportsOnlyTheCFunctions)
{
    // Lists only the dynamic symbols the library defines. Each line is read as address, type and
    // name.
    const RunResult nm = runProgram("/usr/bin/nm", {"-D", "--defined-only", CARTIVO_UPDATECORE_LIBRARY});
    ASSERT_EQ(nm.exitCode, 0) << nm.output;
    std::set<std::string> exported;
    std::istringstream lines(nm.output);
    std::string address, type, name;
    while (lines >> address >> type >> name) {
        exported.insert(name);
    }
    EXPECT_EQ(exported, (std::set<std::string>{"CartivoFreeString", "CheckForUpdate"}));
}

// Walks PATH entry by entry, skipping empty entries, and returns the first folder where the name
// exists. If PATH is unset it falls back to /usr/bin and /bin.
std::optional<std::filesystem::path> findOnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / program;
        if (!folder.empty() && std::filesystem::exists(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

TEST_F(CheckForUpdateTest, CallerLinkingOnlyTheLibraryRunsCleanUnderValgrind)
{
    const auto valgrind = findOnPath("valgrind");
    if (!valgrind) {
        GTEST_SKIP() << "valgrind is not installed (scripts/setup installs it): memory check skipped";
    }
    // Four canned paths, and the probe is expected to make one request to each, hence the count of
    // four below.
    m_server->setAnswer("/newer", {200, answer("False", "<VersionChange>True</VersionChange><Download>" + kUrl
                                                            + "</Download>")});
    m_server->setAnswer("/none", {200, answer("False", "<VersionChange>False</VersionChange>")});
    m_server->setAnswer("/refused", {200, answer("True", "")});
    m_server->setAnswer("/doctype", {200, "<!DOCTYPE Cartivo [<!ENTITY v \"False\">]><Cartivo/>"});

    const std::string base = "https://127.0.0.1:" + std::to_string(m_server->port());
    // With --error-exitcode=1 any memory error reported by valgrind makes the exit code nonzero.
    // The run is given up to 300 seconds.
    const RunResult run = runProgram(*valgrind,
                                     {"--error-exitcode=1", "--leak-check=full", CARTIVO_UPDATECORE_PROBE, base},
                                     {{"SSL_CERT_FILE", path("ca.pem").string()}}, std::chrono::seconds(300));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("probe: all results as expected"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("ERROR SUMMARY: 0 errors"), std::string::npos) << run.output;
    EXPECT_EQ(m_server->requests().size(), 4u);
}

} // namespace
} // namespace Cartivo::Test
