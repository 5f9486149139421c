// Parsers of uevent text, on golden files of tests/data/hid/.
#include "platform/hid/hidraw/Uevent.h"
#include "platform/hid/DeviceNotification.h"

#include "support/TempRoot.h"

#include <gtest/gtest.h>

using namespace Cartivo::Platform;
using namespace Cartivo::Platform::Hidraw;

namespace {

// Reads a golden uevent file from tests/data/hid in the source tree.
std::string golden(const std::string& name)
{
    return Cartivo::Test::readFile(Cartivo::Test::sourceDir() / "tests" / "data" / "hid" / name);
}

} // namespace

TEST(Uevent, HidDeviceFiles)
{
    struct Case {
        std::string file;
        std::optional<HidId> expected;
    };
    // The CRLF file must give its id just like the plain one, so lines ending in a carriage return
    // are accepted. A file without the id, or with a vendor out of range, gives no id at all.
    const Case cases[] = {
        {"uevent_hid_09ae_3105.txt", HidId{0x0003, 0x09ae, 0x3105}},
        {"uevent_hid_2047_0971_crlf.txt", HidId{0x0003, 0x2047, 0x0971}},
        {"uevent_hid_missing_id.txt", std::nullopt},
        {"uevent_hid_vendor_out_of_range.txt", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto text = golden(c.file);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(hidIdFromUevent(text), c.expected);
    }
}

TEST(Uevent, PropertiesOfAUsbDevice)
{
    const auto properties = parseUevent(golden("uevent_usb_09ae_3105.txt"));
    EXPECT_EQ(properties.at("DEVTYPE"), "usb_device");
    EXPECT_EQ(properties.at("BUSNUM"), "001");
    EXPECT_EQ(parseUsbProduct(properties.at("PRODUCT")), (HidId{0x0003, 0x09ae, 0x3105}));
}

TEST(Uevent, MalformedIds)
{
    // HID ids are three colon-separated hex fields whose vendor and product must fit 16 bits, so
    // 10000 and the nine-digit product are refused, as are missing, extra, empty and non-hex
    // fields.
    for (const std::string_view bad : {"", "0003", "0003:09AE", "0003:09AE:", "zz:09AE:3105", "0003:09AE:3105:1",
                                       "0003:-1:3105", "0003:09AE:123456789", "0003:09AE:10000"}) {
        SCOPED_TRACE(std::string(bad));
        EXPECT_EQ(parseHidId(bad), std::nullopt);
    }
    // USB PRODUCT values are three slash-separated hex fields; each must be present, non-empty and
    // hex, and the vendor must fit 16 bits.
    for (const std::string_view bad : {"", "9ae", "9ae/3105", "9ae/3105/", "9ae//100", "10000/3105/100", "9ae/x/1"}) {
        SCOPED_TRACE(std::string(bad));
        EXPECT_EQ(parseUsbProduct(bad), std::nullopt);
    }
}

TEST(Uevent, LinesWithoutKeysAreSkippedAndLaterKeysWin)
{
    // Lines without = or with an empty key are dropped, and a repeated key keeps its last value.
    // Only the first = splits a line, so B keeps x=y.
    const auto properties = parseUevent("junk\n=value\nA=1\nA=2\nB=x=y");
    EXPECT_EQ(properties.size(), 2u);
    EXPECT_EQ(properties.at("A"), "2");
    EXPECT_EQ(properties.at("B"), "x=y");
}

TEST(DeviceNotification, UsbInterfaceNameCarriesLowerCaseIds)
{
    // Vendor and product are written as four lowercase hex digits each, and the instance part 1-4
    // is copied unchanged.
    EXPECT_EQ(usbInterfaceName(0x09AE, 0x3105, "1-4"),
              "\\\\?\\usb#vid_09ae&pid_3105#1-4#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
}
