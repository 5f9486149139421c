// The QD32 model against the module's report map.
#include "sim/model/ModelRegistry.h"
#include "sim/model/Qd32Model.h"

#include "platform/hid/ReportDescriptor.h"

#include <gtest/gtest.h>

using namespace Cartivo;
using namespace Cartivo::Sim;
using namespace std::chrono_literals;

namespace {

// Flags a missing report and returns 0, so the test fails once instead of dereferencing an empty
// result.
std::uint64_t read(Qd32Model& model, std::uint8_t id)
{
    const auto data = model.getFeature(id);
    EXPECT_TRUE(data) << "report " << int(id);
    return data ? littleEndian(*data) : 0;
}

// Encodes value into size little-endian bytes, so the caller chooses the width written, not the
// map.
bool write(Qd32Model& model, std::uint8_t id, std::uint64_t value, std::size_t size)
{
    return model.setFeature(id, toLittleEndian(value, size));
}

} // namespace

// Readable ids answer getFeature. The write-only ids 60 and 61 and the unknown ids 7 and 200 do
// not. Rows the host may write carry the Access::Write bit in the map.
TEST(Qd32Model, EveryReportOfTheMapIsReadableOrWritableAsTheMapSays)
{
    Qd32Model model;
    const std::uint8_t readable[] = {6,  9,  13, 14, 15, 21, 22, 23, 24, 25,  26,  27,  28,  30,  32,  33,  34,  35,  36,
                                     37, 38, 39, 40, 41, 42, 43, 44, 49, 50,  53,  54,  55,  56,  57,  59,  62,  63,  64,
                                     70, 81, 82, 83, 97, 98, 103, 104, 105, 108, 136, 143, 160, 166, 167, 168, 194};
    for (const auto id : readable)
        EXPECT_TRUE(model.getFeature(id)) << "report " << int(id);
    for (const std::uint8_t id : {60, 61, 7, 200})
        EXPECT_FALSE(model.getFeature(id)) << "report " << int(id);
    for (const std::uint8_t id : {21, 23, 60, 61, 62, 97, 160})
        EXPECT_TRUE(model.row(id) && (static_cast<int>(model.row(id)->access) & static_cast<int>(Access::Write)));
    // Writes to a read-only or unknown report return false.
    EXPECT_FALSE(write(model, 24, 1, 2)) << "input voltage is read-only";
    EXPECT_FALSE(write(model, 7, 1, 1));

    // The descriptor declares the same reports: the largest is 4 bytes.
    const auto summary = Platform::parseReportDescriptor(model.reportDescriptor());
    EXPECT_TRUE(summary.numbered);
    EXPECT_EQ(summary.lengths, (Platform::HidReportLengths{5, 0, 0}));
    EXPECT_EQ(summary.reports.size(), model.map().size());
}

// Values are scaled to integers: 120.5 becomes 1205 in tenths, and 24.85 plus 273.15 gives 298.
// Report 41 holds a string index whose descriptor carries the device name.
TEST(Qd32Model, ValuesAreEncodedAsTheMapSays)
{
    Qd32Model model;
    model.setValue("inputVoltage", 120.5);
    model.setValue("temperature", 24.85);
    EXPECT_EQ(read(model, 24), 1205u);
    EXPECT_EQ(read(model, 26), 298u);
    EXPECT_EQ(*model.getFeature(194), (std::vector<std::uint8_t>{0x05, 0x02, 0x01, 0x00}));
    EXPECT_EQ(*model.getFeature(108), (std::vector<std::uint8_t>{0x05, 0x01}));
    EXPECT_EQ(read(model, 167), 900u);
    EXPECT_EQ(read(model, 168), 1400u);
    EXPECT_EQ(read(model, 41), Qd32Model::DeviceTextString);
    EXPECT_EQ(model.stringDescriptor(Qd32Model::DeviceTextString), u"Voltaro QD32 Power Module");
    EXPECT_EQ(model.getFeature(62)->size(), 4u);
}

// Load 120 instead of 30 sets 0x10 in report 34, and temperature 60 sets 0x40; both together give
// 0x50. Report 35 shows 0x10 on AC and report 166 shows 0x08 on battery.
TEST(Qd32Model, StatusAndPowerWordsFollowTheState)
{
    struct Case {
        bool ac;
        double load;
        double temperature;
        std::uint64_t status34;
        std::uint64_t flags35;
        std::uint64_t power166;
    };
    const Case cases[] = {
        {true, 30, 25, 0x00, 0x10, 0x00},
        {false, 30, 25, 0x00, 0x00, 0x08},
        {true, 120, 25, 0x10, 0x10, 0x00},
        {true, 30, 60, 0x40, 0x10, 0x00},
        {false, 120, 60, 0x50, 0x00, 0x08},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ac << " " << c.load << " " << c.temperature);
        Qd32Model model;
        model.setValue("ac", c.ac);
        model.setValue("load", c.load);
        model.setValue("temperature", c.temperature);
        EXPECT_EQ(read(model, 34), c.status34);
        EXPECT_EQ(read(model, 35), c.flags35);
        EXPECT_EQ(read(model, 166), c.power166);
    }
}

// An hour on battery lowers charge and runtime and counts more than 3500 seconds on battery. On
// AC, report 143 is non-zero until full. A full discharge raises cycles from 3 to 4 and turns the
// output off until AC returns.
TEST(Qd32Model, BatteryDrainsOnBatteryChargesOnAcAndCountsCycles)
{
    Qd32Model model;
    model.setValue("cycles", 3);
    model.setValue("ac", 0);
    const auto minutesAtFull = read(model, 53);
    model.advance(1h);
    const auto charge = read(model, 33);
    EXPECT_LT(charge, 100u);
    EXPECT_LT(read(model, 53), minutesAtFull);
    EXPECT_GT(read(model, 50), 3500u); // seconds on battery
    EXPECT_EQ(read(model, 143), 0u);

    model.setValue("ac", 1);
    EXPECT_GT(read(model, 143), 0u); // charging current while below full
    model.advance(30min);
    EXPECT_GT(read(model, 33), charge);
    model.advance(24h);
    EXPECT_EQ(read(model, 33), 100u);
    EXPECT_EQ(read(model, 143), 0u);

    model.setValue("ac", 0);
    model.advance(24h); // a full discharge: one more cycle, and the output goes off
    EXPECT_EQ(read(model, 33), 0u);
    EXPECT_EQ(read(model, 62), 4u);
    EXPECT_FALSE(model.outputOn());
    model.setValue("ac", 1);
    EXPECT_TRUE(model.outputOn());
}

// The 240-byte id is written as 60 four-byte chunks. Report 60 selects the chunk and report 61
// carries its bytes. Writing 60 to report 60 commits the block.
TEST(Qd32Model, CartIdIsWrittenInChunksAndReadAsFourStrings)
{
    Qd32Model model;
    const std::string id = "WARD-7 CART 12";
    std::string block = id + std::string(240 - id.size(), ' ');
    EXPECT_FALSE(write(model, 61, 0x41414141, 4)) << "a chunk needs a chunk index first";
    for (std::uint64_t chunk = 0; chunk < 60; ++chunk) {
        ASSERT_TRUE(write(model, 60, chunk, 1));
        std::uint64_t value = 0;
        // Packs four characters with the first as the low byte, so toLittleEndian sends them in
        // text order.
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | static_cast<unsigned char>(block[chunk * 4 + i]);
        ASSERT_TRUE(write(model, 61, value, 4));
    }
    EXPECT_EQ(model.cartId(), std::string(240, ' ')) << "nothing is stored before the finish";
    ASSERT_TRUE(write(model, 60, 60, 1));
    EXPECT_EQ(model.cartId(), block);
    // 61 is past the commit index and is refused.
    EXPECT_FALSE(write(model, 60, 61, 1));

    std::u16string joined;
    // Reports 36 to 39 each give a string index. Their four 60-character strings joined are the
    // 240-byte id.
    for (int i = 0; i < 4; ++i) {
        const auto index = read(model, static_cast<std::uint8_t>(36 + i));
        const auto part = model.stringDescriptor(static_cast<std::uint8_t>(index));
        ASSERT_TRUE(part);
        EXPECT_EQ(part->size(), 60u);
        joined += *part;
    }
    EXPECT_EQ(joined.substr(0, id.size()), u"WARD-7 CART 12");
}

// Report 21 is a shutdown delay in seconds, with 0xffff meaning none pending. Report 97 is written
// as 120 + 300; by 421 seconds the output is on again.
TEST(Qd32Model, ShutdownDelayWakeUpAndCancel)
{
    Qd32Model model;
    EXPECT_EQ(read(model, 21), 0xffffu);
    ASSERT_TRUE(write(model, 21, 120, 2));
    ASSERT_TRUE(write(model, 97, 120 + 300, 2));
    model.advance(60s);
    EXPECT_EQ(read(model, 21), 60u);
    EXPECT_TRUE(model.outputOn());
    model.advance(61s);
    EXPECT_FALSE(model.outputOn());
    EXPECT_EQ(read(model, 21), 0xffffu);
    EXPECT_EQ(read(model, 30), 0u) << "no load while the output is off";
    model.advance(300s);
    EXPECT_TRUE(model.outputOn());

    ASSERT_TRUE(write(model, 21, 30, 2));
    // Writing 0xffff while a delay runs cancels it.
    ASSERT_TRUE(write(model, 21, 0xffff, 2)); // cancel
    model.advance(60s);
    EXPECT_TRUE(model.outputOn());
    EXPECT_EQ(read(model, 21), 0xffffu);
}

// A host write replaces a pinned value. For report 62, the first byte read back is the low byte of
// the 32-bit write.
TEST(Qd32Model, HostWritesAreKeptAndReleaseHeldValues)
{
    Qd32Model model;
    model.pinReport(160, 9);
    EXPECT_EQ(read(model, 160), 9u);
    ASSERT_TRUE(write(model, 160, 77, 2));
    EXPECT_EQ(read(model, 160), 77u);
    ASSERT_TRUE(write(model, 62, 0x00010005, 4)); // 32-bit write; the host reads 16 bits back
    EXPECT_EQ(model.getFeature(62)->at(0), 0x05);
    ASSERT_TRUE(write(model, 23, 10, 2));
    EXPECT_EQ(read(model, 23), 10u);
}

// Unknown family names throw ModelError.
TEST(ModelRegistry, CreatesKnownFamiliesOnly)
{
    EXPECT_EQ(createModel("qd32")->productId(), 0x3105);
    EXPECT_EQ(createModel("vt")->productId(), 0x0001);
    EXPECT_EQ(createModel("cv")->productId(), 0x07d7);
    EXPECT_THROW(createModel("qd99"), ModelError);
    EXPECT_FALSE(modelTypes().empty());
}
