/*
 * Tests the identity helpers. netbiosName keeps the first dot-separated label of a host name,
 * upper-cased and cut to fifteen characters. computerName and accountName are compared with the
 * system host name and Paths::currentUserName. machineSidFromMachineId turns a 32-hex-digit
 * machine id into a text of S-1-5-21 followed by three decimal numbers. machineSid derives the
 * same from the file machineIdPath names, which is etc/machine-id under the test root when that
 * file exists and /etc/machine-id otherwise.
 */
#include "platform/identity/Identity.h"
#include "platform/paths/Paths.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include <unistd.h>

namespace Cartivo::Platform::Identity {
namespace {

// One host name given to netbiosName and the exact text it must return.
struct NetbiosCase {
    const char* host;
    const char* expected;
};

class NetbiosNameTest : public ::testing::TestWithParam<NetbiosCase> {};

TEST_P(NetbiosNameTest, FirstLabelUpperCaseAtMostFifteen)
{
    EXPECT_EQ(netbiosName(GetParam().host), GetParam().expected);
}

// Traces of the rule: "cart-07.ward3.example" keeps only "cart-07" before the first dot.
// "medication-cart-0042" has 20 characters and is cut to its first 15, "MEDICATION-CART". The
// 16-letter name loses its final "p". An empty name and one that starts with a dot both give an
// empty result.
INSTANTIATE_TEST_SUITE_P(Cases, NetbiosNameTest,
                         ::testing::Values(NetbiosCase{"cart-07", "CART-07"},
                                           NetbiosCase{"cart-07.ward3.example", "CART-07"},
                                           NetbiosCase{"Nurse-Station", "NURSE-STATION"},
                                           NetbiosCase{"medication-cart-0042.example", "MEDICATION-CART"},
                                           NetbiosCase{"abcdefghijklmnop", "ABCDEFGHIJKLMNO"},
                                           NetbiosCase{"", ""}, NetbiosCase{".example", ""}));

TEST(ComputerNameTest, IsTheHostNameInNetbiosForm)
{
    // The buffer is zeroed and gethostname gets one byte less than its size, so the text stays
    // NUL-terminated even when a long name is cut.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(computerName(), netbiosName(host));
}

TEST(AccountNameTest, NamesTheAccountOfThisProcess)
{
    EXPECT_EQ(accountName(), Paths::currentUserName());
    EXPECT_FALSE(accountName().empty());
}

// Each of the three numbers is at most 4294967295, which has ten digits, so each group allows one
// to ten digits.
const std::regex SidForm(R"(S-1-5-21-\d{1,10}-\d{1,10}-\d{1,10})");

TEST(MachineSidTest, SameIdSameSidDifferentIdDifferentSid)
{
    // The trailing newline matches how the machine-id file stores the id; the next line expects
    // the same SID without it.
    const auto first = machineSidFromMachineId("0123456789abcdef0123456789abcdef\n");
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(std::regex_match(*first, SidForm)) << *first;
    EXPECT_EQ(machineSidFromMachineId("0123456789abcdef0123456789abcdef"), first);
    // Case and surrounding blanks do not change the id.
    EXPECT_EQ(machineSidFromMachineId("  0123456789ABCDEF0123456789ABCDEF \n"), first);
    // This id differs from the first only in its last hex digit, yet the SID must differ.
    const auto other = machineSidFromMachineId("0123456789abcdef0123456789abcdee");
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(*other, *first);
    // The id's digits do not show through.
    EXPECT_EQ(first->find("0123456789"), std::string::npos);
}

TEST(MachineSidTest, DerivationNeverChanges)
{
    // The cloud knows the cart by this text: a different derivation in a later
    // build would make every cart a stranger. Checked against an HMAC-SHA256
    // computed outside this code.
    EXPECT_EQ(machineSidFromMachineId("00112233445566778899aabbccddeeff"),
              "S-1-5-21-127701413-2832341013-3751071095");
}

TEST(MachineSidTest, NumbersFitThirtyTwoBits)
{
    // An all-ones id is the extreme input: each of the three numbers, read back with stoull, must
    // still be at most 0xFFFFFFFF.
    const auto sid = machineSidFromMachineId("ffffffffffffffffffffffffffffffff");
    ASSERT_TRUE(sid.has_value());
    std::smatch match;
    const std::regex parts(R"(S-1-5-21-(\d+)-(\d+)-(\d+))");
    ASSERT_TRUE(std::regex_match(*sid, match, parts));
    for (int i = 1; i <= 3; ++i)
        EXPECT_LE(std::stoull(match[i].str()), 0xFFFFFFFFULL);
}

TEST(MachineSidTest, RejectsTextsThatAreNoMachineId)
{
    // Rejected texts are: empty, a lone newline, 16 digits (too short), a non-hex 'g', 33 digits
    // (too long), and two halves split by a blank, which shows that blanks are trimmed only at the
    // ends.
    for (const char* text : {"", "\n", "0123456789abcdef", "0123456789abcdef0123456789abcdeg",
                             "0123456789abcdef0123456789abcdef0", "0123456789abcdef 0123456789abcdef"})
        EXPECT_FALSE(machineSidFromMachineId(text).has_value()) << '"' << text << '"';
}

TEST(MachineSidTest, PrefersTheMachineIdUnderTheRoot)
{
    // With the TempRoot alive, machineIdPath looks under it first, so writing etc/machine-id there
    // switches machineSid to that file.
    Cartivo::Test::TempRoot root;
    std::filesystem::create_directories(root / "etc");
    Cartivo::Test::writeFile(root / "etc" / "machine-id", "00112233445566778899aabbccddeeff\n");
    EXPECT_EQ(machineIdPath(), (root / "etc" / "machine-id").string());
    EXPECT_EQ(machineSid(), machineSidFromMachineId("00112233445566778899aabbccddeeff"));
    // Stable across reads (and so across restarts).
    EXPECT_EQ(machineSid(), machineSid());

    // Once the file under the root holds a non-id, machineSid gives no value at all rather than
    // falling back to the system file, and it reflects the file's current content.
    Cartivo::Test::writeFile(root / "etc" / "machine-id", "not a machine id\n");
    EXPECT_FALSE(machineSid().has_value());
}

TEST(MachineSidTest, FallsBackToTheSystemMachineId)
{
    Cartivo::Test::TempRoot root; // no etc/machine-id under it
    // With no id under the root, the path is the system file, and the SID must equal the one
    // derived from its raw content, trailing newline included.
    EXPECT_EQ(machineIdPath(), "/etc/machine-id");
    const std::string systemId = Cartivo::Test::readFile("/etc/machine-id");
    EXPECT_EQ(machineSid(), machineSidFromMachineId(systemId));
}

} // namespace
} // namespace Cartivo::Platform::Identity
