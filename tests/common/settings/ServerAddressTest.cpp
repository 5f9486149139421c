// ServerAddress as administrators write it: the host alone, or with
// "https://" and/or slashes at the end; anything else refused with a
// message that says how to write it.

#include "common/settings/NetworkSettings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace Cartivo {
namespace {

struct AddressCase {
    const char* written;
    std::optional<std::string> base; // nullopt: refused
    const char* why = "";            // part of the refusal
};

const AddressCase kCases[] = {
    {"nimbus.example.org", "nimbus.example.org"},
    {"nimbus.example.org/", "nimbus.example.org"},
    {"https://nimbus.example.org/", "nimbus.example.org"},
    {"HTTPS://nimbus.example.org", "nimbus.example.org"},
    {"https://127.0.0.1:8443//", "127.0.0.1:8443"},
    {"https://[::1]:8443", "[::1]:8443"},
    {"nimbus.example.org/tenant-7/", "nimbus.example.org/tenant-7"},
    {"http://nimbus.example.org", std::nullopt, "is not usable: the cloud is reached over https only"},
    {"HTTP://nimbus.example.org/", std::nullopt, "is not usable: the cloud is reached over https only"},
    {"ftp://nimbus.example.org", std::nullopt, "is not usable: the cloud is reached over https only"},
    {"https://", std::nullopt, "names no host"},
    {"https:///cart", std::nullopt, "names no host"},
    {"/", std::nullopt, "names no host"},
};

TEST(ServerAddress, WrittenFormsGiveTheEndpointBaseOrARefusalThatSaysHowToWriteIt)
{
    for (const AddressCase& c : kCases) {
        if (c.base) {
            EXPECT_EQ(cloudServerBase(c.written), *c.base) << c.written;
            continue;
        }
        // A refused form must throw ServerAddressError; if it returns, a failure is recorded and
        // the loop goes on to the next case.
        try {
            const std::string base = cloudServerBase(c.written);
            ADD_FAILURE() << c.written << " was taken as " << base;
        } catch (const ServerAddressError& e) {
            const std::string text = e.what();
            // The message quotes the address as written, then the reason, and also carries the
            // hint on how to write it.
            EXPECT_NE(text.find(std::string("ServerAddress \"") + c.written + "\" " + c.why), std::string::npos)
                << text;
            EXPECT_NE(text.find("write the host name alone, as in \"nimbus.example.org\""), std::string::npos)
                << text;
        }
    }
}

} // namespace
} // namespace Cartivo
