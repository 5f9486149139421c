// USBHidDriver against simulated devices served in process (sim/testing).
#include "service/hid/USBHidDriver.h"

#include "sim/model/Qd32Model.h"
#include "sim/testing/InProcessCart.h"
#include "support/ChildProcess.h"
#include "support/ProgramLog.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

using namespace Cartivo;
using namespace std::chrono_literals;
using Platform::DeviceBroadcast;
using Platform::DeviceNotification;

namespace {

// The ids the tested driver searches for; the log check in the first test expects them written as
// four lowercase hex digits.
constexpr int QdVendor = 0x09ae;
constexpr int QdProduct = 0x3105;

// A device with other ids.
class OtherDevice : public Sim::FeatureMapModel {
public:
    // The model and its descriptor are both built from the one Map table, so the descriptor lists
    // exactly the report the model serves.
    OtherDevice() : FeatureMapModel(Map) {}
    std::string_view kind() const override { return "other"; }
    std::uint16_t vendorId() const override { return 0x1234; }
    std::uint16_t productId() const override { return 0x0001; }
    std::vector<std::uint8_t> reportDescriptor() const override { return Sim::buildReportDescriptor(0xff00, 1, Map); }
    std::string describe() const override { return ""; }

protected:
    // Every read gives 7 whatever the id, and every write succeeds; the tests only need this
    // device to be found on the bus and passed over for its ids.
    std::uint64_t readReport(std::uint8_t) const override { return 7; }
    bool writeReport(std::uint8_t, std::span<const std::uint8_t>) override { return true; }

private:
    // One read-only feature report with id 1.
    static constexpr Sim::FeatureReportSpec Map[] = {{1, 1, Sim::Access::Read}};
};

// The QD32's ids, but a report descriptor the HID parser cannot read.
class UnreadableQd32 : public Sim::Qd32Model {
public:
    // Bytes the driver's parser rejects; Connect must then treat the device as unusable, close the
    // handle and start no reader.
    std::vector<std::uint8_t> reportDescriptor() const override { return {0x05, 0x84, 0x09, 0x04, 0xA1, 0x01, 0x27, 0xff}; }
};

// A drawer-controller-like device: every output report comes back as an
// input report with the same bytes.
class EchoDevice : public Sim::DeviceModel {
public:
    // Ids unlike the QD32's, so a driver built with them finds only this model.
    static constexpr std::uint16_t Vendor = 0x2047;
    static constexpr std::uint16_t Product = 0x0971;
    std::string_view kind() const override { return "echo"; }
    std::uint16_t vendorId() const override { return Vendor; }
    std::uint16_t productId() const override { return Product; }
    std::vector<std::uint8_t> reportDescriptor() const override
    {
        static constexpr Sim::FeatureReportSpec reports[] = {{1, 8, Sim::Access::ReadWrite}};
        // The single spec, id 1 with eight data bytes, is passed twice, so one layout serves the
        // report this model writes back and the one it accepts; adding the id byte gives the
        // 9-byte output length checked later.
        return Sim::buildReportDescriptor(0xff00, 1, {}, reports, reports);
    }
    // Feature requests always fail: this model talks only through output reports and the input
    // reports it queues.
    std::optional<std::vector<std::uint8_t>> getFeature(std::uint8_t) override { return std::nullopt; }
    bool setFeature(std::uint8_t, std::span<const std::uint8_t>) override { return false; }
    // Puts the id back in front of the data, so id 1 with data {0xEE, 0, ...} queues {1, 0xEE, 0,
    // ...}, the exact bytes the reader test compares.
    bool writeOutput(std::uint8_t id, std::span<const std::uint8_t> data) override
    {
        std::vector<std::uint8_t> report{id};
        report.insert(report.end(), data.begin(), data.end());
        queueInputReport(std::move(report));
        return true;
    }
    std::string describe() const override { return ""; }
};

// Collects input reports; can throw or disconnect from inside the callback.
class RecordingDriver : public USBHidDriver {
public:
    // The bus is taken by reference and handed to the base as a pointer; the clock is forwarded as
    // given, null by default.
    RecordingDriver(int vendorId, int productId, bool reader, Platform::HidBus& bus, Platform::Clock* clock = nullptr)
        : USBHidDriver(vendorId, productId, reader, &bus, clock)
    {
    }
    // Disconnecting here, in the derived destructor, stops the reader before m_mutex, m_arrived
    // and m_reports are destroyed; left to the base destructor, the reader could still call
    // OnInputReport on members already gone.
    ~RecordingDriver() override { Disconnect(); }

    // Called from the driver's reader thread for each input report, so it shares m_reports with
    // test code that runs on another thread.
    void OnInputReport(const std::uint8_t* buffer, std::size_t length) override
    {
        // Each report is recorded before any throw or disconnect below, so tests see every
        // delivery, even the ones that make the handler fail.
        std::vector<std::uint8_t> report(buffer, buffer + length);
        {
            std::lock_guard lock(m_mutex);
            m_reports.push_back(report);
        }
        // Notifying after the lock is released lets a woken waiter take the mutex at once.
        m_arrived.notify_all();
        // Byte 1 is the first data byte after the report id; 0xEE makes the handler throw, which
        // the driver must catch, log and then keep reading.
        if (length > 1 && buffer[1] == 0xEE)
            throw std::runtime_error("bad report");
        // 0xDD makes the handler disconnect its own driver from the reader thread itself, and the
        // driver must still shut down and release the handle.
        if (length > 1 && buffer[1] == 0xDD)
            Disconnect();
    }

    // Returns false after 30 seconds without count reports, so a missing report fails an ASSERT
    // instead of hanging the run.
    bool waitForReports(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_arrived.wait_for(lock, 30s, [&] { return m_reports.size() >= count; });
    }
    // Returns a copy taken under the lock, so callers can inspect it while the reader keeps
    // appending.
    std::vector<std::vector<std::uint8_t>> reports()
    {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<std::vector<std::uint8_t>> m_reports;
};

// Each test gets a fresh simulated cart, and SetUp marks the program log, so log() returns only
// lines written during that test.
class USBHidDriverTest : public ::testing::Test {
protected:
    void SetUp() override { m_logMark = Cartivo::Test::ProgramLog::instance().mark(); }
    std::string log() const { return Cartivo::Test::ProgramLog::instance().since(m_logMark); }

    Sim::InProcessCart cart;
    std::size_t m_logMark = 0;
};

// Puts the given leading bytes in front of zeros up to length, so report({24}, 6) is {24, 0, 0, 0,
// 0, 0}; a list longer than length is cut short.
std::vector<std::uint8_t> report(std::initializer_list<std::uint8_t> bytes, std::size_t length)
{
    std::vector<std::uint8_t> out(bytes);
    out.resize(length, 0);
    return out;
}

} // namespace

TEST_F(USBHidDriverTest, ConnectsAndSaysSoWhenAlreadyConnected)
{
    cart.add("power", std::make_unique<Sim::Qd32Model>());
    USBHidDriver driver(QdVendor, QdProduct, false, &cart.bus());

    EXPECT_EQ(driver.Connect(), 1);
    EXPECT_TRUE(driver.IsConnected());
    EXPECT_EQ(driver.DevicePath(), "sim:power");
    EXPECT_EQ(driver.GetFeatureReportLength(), 5); // largest QD32 report: 4 bytes plus the id
    EXPECT_EQ(driver.GetInputReportLength(), 0);
    EXPECT_FALSE(driver.HasReaderThread());
    auto text = log();
    EXPECT_NE(text.find("Connecting..."), std::string::npos);
    EXPECT_NE(text.find("Trying to find device with Vendor ID = 0x09ae, Product ID = 0x3105"), std::string::npos);
    EXPECT_NE(text.find("Connected."), std::string::npos);
    EXPECT_NE(text.find("end Connect()"), std::string::npos);

    // A new mark separates the second Connect's log lines from the first's.
    const auto before = Cartivo::Test::ProgramLog::instance().mark();
    EXPECT_EQ(driver.Connect(), 1);
    text = Cartivo::Test::ProgramLog::instance().since(before);
    EXPECT_NE(text.find("Already connected."), std::string::npos);
    // An already connected driver returns 1 without searching the bus again.
    EXPECT_EQ(text.find("Trying to find"), std::string::npos);

    // The feature report helpers reach the open device.
    auto buffer = report({24}, driver.GetFeatureReportLength() + 1u);
    // The buffer is one byte longer than the feature length; byte 0 picks report 24 and stays as
    // it was, and bytes 1 and 2 hold a little-endian 1200.
    ASSERT_TRUE(driver.GetFeatureReport(buffer.data(), buffer.size()));
    EXPECT_EQ(buffer[0], 24);
    EXPECT_EQ(buffer[1] | (buffer[2] << 8), 1200);
    // Writes 0x2A into report 160, then reads it back to show the write reached the device.
    auto unitId = report({160, 0x2A, 0x00}, 6);
    ASSERT_TRUE(driver.SetFeatureReport(unitId.data(), unitId.size()));
    auto readBack = report({160}, 6);
    ASSERT_TRUE(driver.GetFeatureReport(readBack.data(), readBack.size()));
    EXPECT_EQ(readBack[1], 0x2A);
}

TEST_F(USBHidDriverTest, NoDeviceMeansConnectFailed)
{
    cart.add("other", std::make_unique<OtherDevice>());
    USBHidDriver driver(QdVendor, QdProduct, false, &cart.bus());
    // With only a non-matching device present, Connect returns 0 and must leave no handle open.
    EXPECT_EQ(driver.Connect(), 0);
    EXPECT_FALSE(driver.IsConnected());
    EXPECT_NE(log().find("Connect failed."), std::string::npos);
    EXPECT_EQ(cart.simulator().openHandleCount(), 0u);
}

TEST_F(USBHidDriverTest, OfTwoDevicesOnlyTheSecondMatches)
{
    cart.add("a-other", std::make_unique<OtherDevice>());
    cart.add("power", std::make_unique<Sim::Qd32Model>());
    // Enumeration lists a-other first, so the driver must open it, reject it and close it before
    // it reaches power.
    ASSERT_EQ(cart.bus().enumerate().front().path, "sim:a-other");

    USBHidDriver driver(QdVendor, QdProduct, false, &cart.bus());
    EXPECT_EQ(driver.Connect(), 1);
    EXPECT_EQ(driver.DevicePath(), "sim:power");
    // The first device was opened, rejected and closed: only ours stays open.
    EXPECT_EQ(cart.simulator().openHandleCount(), 1u);
    driver.Disconnect();
    EXPECT_EQ(cart.simulator().openHandleCount(), 0u);
}

TEST_F(USBHidDriverTest, UnreadableCapabilitiesLeaveNoReaderThread)
{
    cart.add("power", std::make_unique<UnreadableQd32>());
    RecordingDriver driver(QdVendor, QdProduct, true, cart.bus());
    // Reader mode was requested, but a descriptor that cannot be parsed makes Connect fail before
    // any reader thread starts.
    EXPECT_EQ(driver.Connect(), 0);
    EXPECT_FALSE(driver.IsConnected());
    EXPECT_FALSE(driver.HasReaderThread());
    EXPECT_EQ(cart.simulator().openHandleCount(), 0u);
}

TEST_F(USBHidDriverTest, DisconnectIsHarmlessWhenNotConnectedAndTwice)
{
    cart.add("drawer", std::make_unique<EchoDevice>());
    RecordingDriver never(EchoDevice::Vendor, EchoDevice::Product, true, cart.bus());
    // Disconnect on a driver that never connected returns 0 and can be repeated.
    EXPECT_EQ(never.Disconnect(), 0);
    EXPECT_EQ(never.Disconnect(), 0);

    RecordingDriver driver(EchoDevice::Vendor, EchoDevice::Product, true, cart.bus());
    ASSERT_EQ(driver.Connect(), 1);
    EXPECT_TRUE(driver.HasReaderThread());
    // Disconnect stops the reader thread before it returns and gives 0 on success as well as when
    // there is nothing to do.
    EXPECT_EQ(driver.Disconnect(), 0);
    EXPECT_FALSE(driver.HasReaderThread());
    EXPECT_EQ(driver.Disconnect(), 0);
    EXPECT_FALSE(driver.IsConnected());
    EXPECT_EQ(cart.simulator().openHandleCount(), 0u);
}

TEST_F(USBHidDriverTest, EnsureConnectedReconnectsOnceTheDeviceIsBack)
{
    cart.add("power", std::make_unique<Sim::Qd32Model>());
    USBHidDriver driver(QdVendor, QdProduct, false, &cart.bus());
    ASSERT_EQ(driver.Connect(), 1);
    EXPECT_EQ(driver.EnsureConnected(), 1);

    // control reports through ok whether the simulated unplug took effect.
    ASSERT_TRUE(cart.control("unplug power").ok);
    driver.Reset(); // what the service does on remove-complete
    // Reset clears the stored path, so the next EnsureConnected must search the bus again.
    EXPECT_TRUE(driver.DevicePath().empty());
    const auto mark = Cartivo::Test::ProgramLog::instance().mark();
    // With the device gone, EnsureConnected logs that it is trying again and returns 0.
    EXPECT_EQ(driver.EnsureConnected(), 0);
    auto text = Cartivo::Test::ProgramLog::instance().since(mark);
    EXPECT_NE(text.find("Device is not connected.  Trying to reconnect."), std::string::npos);
    EXPECT_NE(text.find("Failed to reconnect device."), std::string::npos);
    // The output report operations run EnsureConnected and then fail.
    EXPECT_FALSE(driver.WriteOutputReport(std::vector<std::uint8_t>{0, 1}.data(), 2));
    // After the failed reconnect, the length is 0 and the new report is empty rather than sized
    // for a device that is not there.
    EXPECT_EQ(driver.GetOutputReportLength(), 0);
    EXPECT_TRUE(driver.NewOutputReport().empty());

    ASSERT_TRUE(cart.control("plug power").ok);
    // Once the device is plugged back in, the same driver object connects again with no new
    // Connect call.
    EXPECT_EQ(driver.EnsureConnected(), 1);
    EXPECT_TRUE(driver.IsConnected());
}

TEST_F(USBHidDriverTest, UnpluggedDeviceFailsItsIo)
{
    cart.add("power", std::make_unique<Sim::Qd32Model>());
    USBHidDriver driver(QdVendor, QdProduct, false, &cart.bus());
    ASSERT_EQ(driver.Connect(), 1);
    // Unplugged without Reset, the driver still believes it is connected, so the feature read must
    // fail at the device.
    ASSERT_TRUE(cart.control("unplug power").ok);
    auto buffer = report({24}, 6);
    EXPECT_FALSE(driver.GetFeatureReport(buffer.data(), buffer.size()));
}

TEST_F(USBHidDriverTest, ReaderDeliversInputReportsAndSurvivesHandlerErrors)
{
    cart.add("drawer", std::make_unique<EchoDevice>());
    RecordingDriver driver(EchoDevice::Vendor, EchoDevice::Product, true, cart.bus());
    ASSERT_EQ(driver.Connect(), 1);
    // 9 is report 1's eight data bytes plus its id byte.
    ASSERT_EQ(driver.GetOutputReportLength(), 9);

    auto out = driver.NewOutputReport();
    ASSERT_EQ(out.size(), 9u);
    out[0] = 1;
    out[1] = 0xEE; // the handler throws on this one
    ASSERT_TRUE(driver.WriteOutputReport(out.data(), out.size()));
    out[1] = 0x42;
    ASSERT_TRUE(driver.WriteOutputReport(out.data(), out.size()));
    // Both reports arrive although handling the first one threw, so an exception in the handler
    // does not end the reader.
    ASSERT_TRUE(driver.waitForReports(2));
    const auto reports = driver.reports();
    EXPECT_EQ(reports[0], std::vector<std::uint8_t>({1, 0xEE, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(reports[1][1], 0x42);
    // The log line carries the text of the exception thrown in the handler.
    EXPECT_NE(log().find("Input report handling failed: bad report"), std::string::npos);
}

TEST_F(USBHidDriverTest, DisconnectWakesTheIdleReaderAndMayComeFromTheHandler)
{
    cart.add("drawer", std::make_unique<EchoDevice>());
    {
        // The inner scope runs the destructor right after Disconnect, checking that an idle reader
        // can be stopped and the driver destroyed.
        RecordingDriver driver(EchoDevice::Vendor, EchoDevice::Product, true, cart.bus());
        ASSERT_EQ(driver.Connect(), 1);
        // The reader blocks with no time-out; Disconnect must still end it.
        driver.Disconnect();
        EXPECT_FALSE(driver.HasReaderThread());
    }
    RecordingDriver driver(EchoDevice::Vendor, EchoDevice::Product, true, cart.bus());
    ASSERT_EQ(driver.Connect(), 1);
    auto out = driver.NewOutputReport();
    out[0] = 1;
    out[1] = 0xDD; // the handler disconnects its own driver
    ASSERT_TRUE(driver.WriteOutputReport(out.data(), out.size()));
    ASSERT_TRUE(driver.waitForReports(1));
    // Disconnecting from inside the handler finishes on the reader's side, so the test polls the
    // handle count rather than checking it at once.
    EXPECT_TRUE(Cartivo::Test::waitUntil([&] { return cart.simulator().openHandleCount() == 0; }, 30s));
    EXPECT_FALSE(driver.IsConnected());
}

TEST_F(USBHidDriverTest, StringDescriptorsAreTerminatedAndRetried)
{
    cart.add("power", std::make_unique<Sim::Qd32Model>());
    // Passing the cart's clock routes the retry sleeps through a clock whose sleep count and time
    // the test can read.
    USBHidDriver driver(QdVendor, QdProduct, false, &cart.bus(), &cart.clock());
    ASSERT_EQ(driver.Connect(), 1);

    char text[256];
    // Filling with 'x' makes a missing terminator show up in the checks below.
    std::memset(text, 'x', sizeof text);
    ASSERT_TRUE(driver.GetStringDescriptor(Sim::Qd32Model::DeviceTextString, text, sizeof text));
    EXPECT_STREQ(text, "Voltaro QD32 Power Module");
    // A 256-byte buffer still ends in a terminator at its last byte.
    EXPECT_EQ(text[255], '\0');

    char small[5];
    std::memset(small, 'x', sizeof small);
    // A 5-byte buffer keeps the string's first four characters plus the terminator.
    ASSERT_TRUE(driver.GetStringDescriptor(Sim::Qd32Model::DeviceTextString, small, sizeof small));
    EXPECT_STREQ(small, "Volt");

    const auto start = cart.clock().steadyNow();
    const auto sleeps = cart.clock().sleeps();
    try {
        // Index 99 is a string the model lacks: the driver retries, then throws.
        driver.GetStringDescriptor(99, text, sizeof text);
        FAIL() << "no exception for a string the device does not have";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Failed Get indexed string");
    }
    // Six sleeps adding up to 3000 ms, 500 ms on average, go with log lines that count the
    // remaining retries down from 5 to 0.
    EXPECT_EQ(cart.clock().sleeps() - sleeps, 6);
    EXPECT_EQ(cart.clock().steadyNow() - start, 3000ms);
    const auto text5 = log();
    EXPECT_NE(text5.find("GetStringDescriptor() failed, error code 5.  Retrying up to 5 more times."), std::string::npos);
    EXPECT_NE(text5.find("Retrying up to 0 more times."), std::string::npos);
}

// Classifying needs no device and no connection: the broadcast's type, class and the ids in its
// name are compared with the driver's own.
TEST(DeviceChange, ClassificationTable)
{
    Sim::InProcessCart cart;
    USBHidDriver driver(QdVendor, QdProduct, false, &cart.bus());
    // Every broadcast built here has the same type and class, so each case below varies only the
    // name or a single field.
    const auto named = [](std::string name) {
        return DeviceBroadcast{Platform::DeviceTypeInterface, Platform::UsbDeviceInterfaceClass, std::move(name)};
    };
    const DeviceBroadcast ours = named("\\\\?\\usb#vid_09ae&pid_3105#1-4#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
    const DeviceBroadcast upper = named("\\\\?\\USB#VID_09AE&PID_3105#1-4#{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
    const DeviceBroadcast other = named("\\\\?\\usb#vid_09ae&pid_3106#1-4");
    const DeviceBroadcast noVid = named("\\\\?\\usb#pid_3105#1-4");
    const DeviceBroadcast noPid = named("\\\\?\\usb#vid_09ae#1-4");
    const DeviceBroadcast badDigits = named("\\\\?\\usb#vid_09zz&pid_3105");
    // Only two digits follow the pid marker, so no full id can be read.
    const DeviceBroadcast shortDigits = named("usb#vid_09ae&pid_31");
    DeviceBroadcast wrongType = ours;
    // Any device type other than the interface type is rejected.
    wrongType.deviceType = 3;
    DeviceBroadcast wrongClass = ours;
    wrongClass.classGuid.data1 = 0x4D1E55B2; // the HID interface class

    struct Case {
        std::uint32_t eventType;
        const DeviceBroadcast* broadcast;
        DeviceChangeKind expected;
    };
    // For our device, event codes 0x8000 to 0x8004 and 0x0007 each map to a fixed kind and 0x8006
    // to Unknown; ids in upper case still match, while a null broadcast or any mismatched field
    // gives NotThisDevice, even for 0x0007.
    const Case cases[] = {
        {0x8000, &ours, DeviceChangeKind::Arrival},
        {0x8001, &ours, DeviceChangeKind::QueryRemove},
        {0x8002, &ours, DeviceChangeKind::QueryRemoveFailed},
        {0x8003, &ours, DeviceChangeKind::RemovePending},
        {0x8004, &ours, DeviceChangeKind::RemoveComplete},
        {0x0007, &ours, DeviceChangeKind::NodesChanged},
        {0x8006, &ours, DeviceChangeKind::Unknown},
        {0x8000, &upper, DeviceChangeKind::Arrival},
        {0x8004, &upper, DeviceChangeKind::RemoveComplete},
        {0x8000, &other, DeviceChangeKind::NotThisDevice},
        {0x8000, nullptr, DeviceChangeKind::NotThisDevice},
        {0x0007, nullptr, DeviceChangeKind::NotThisDevice},
        {0x8000, &noVid, DeviceChangeKind::NotThisDevice},
        {0x8000, &noPid, DeviceChangeKind::NotThisDevice},
        {0x8000, &badDigits, DeviceChangeKind::NotThisDevice},
        {0x8000, &shortDigits, DeviceChangeKind::NotThisDevice},
        {0x8000, &wrongType, DeviceChangeKind::NotThisDevice},
        {0x8000, &wrongClass, DeviceChangeKind::NotThisDevice},
    };
    for (const auto& c : cases) {
        // Each failing row shows its event code in hex together with the broadcast name, or
        // "(none)" when it has none.
        SCOPED_TRACE(testing::Message() << std::hex << c.eventType << " " << (c.broadcast ? c.broadcast->name : "(none)"));
        EXPECT_EQ(driver.ClassifyDeviceChange(c.eventType, c.broadcast), c.expected);
    }
    // A broadcast without markers reads as 0/0, which matches a driver for 0/0 only.
    USBHidDriver zero(0, 0, false, &cart.bus());
    EXPECT_EQ(zero.ClassifyDeviceChange(0x8000, &noVid), DeviceChangeKind::Arrival);
    // Fixes the numeric value of NotThisDevice at 7.
    EXPECT_EQ(static_cast<int>(DeviceChangeKind::NotThisDevice), 7);
}

TEST_F(USBHidDriverTest, NotificationsReachTheRegisteredHandlerUntilUnregistered)
{
    cart.add("power", std::make_unique<Sim::Qd32Model>());
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<DeviceNotification> seen;
    // Registration is a free function tied to no driver, and it returns 1 on success.
    ASSERT_EQ(RegisterDeviceNotifications(
                  [&](const DeviceNotification& n) {
                      std::lock_guard lock(mutex);
                      seen.push_back(n);
                      arrived.notify_all();
                  },
                  &cart.bus()),
              1);
    // Unplugging and then plugging back in should produce two notifications, a removal first and
    // then an arrival.
    ASSERT_TRUE(cart.control("unplug power").ok);
    ASSERT_TRUE(cart.control("plug power").ok);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, 30s, [&] { return seen.size() >= 2; }));
    }
    // A driver created after the events can still classify them, because classifying depends only
    // on its ids and the broadcast.
    USBHidDriver driver(QdVendor, QdProduct, false, &cart.bus());
    ASSERT_TRUE(seen[0].broadcast);
    EXPECT_EQ(driver.ClassifyDeviceChange(seen[0].eventType, &*seen[0].broadcast), DeviceChangeKind::RemoveComplete);
    EXPECT_EQ(driver.ClassifyDeviceChange(seen[1].eventType, &*seen[1].broadcast), DeviceChangeKind::Arrival);

    UnregisterDeviceNotifications();
    UnregisterDeviceNotifications(); // harmless
    ASSERT_TRUE(cart.control("unplug power").ok);
    ASSERT_EQ(cart.bus().enumerate().size(), 0u); // a round trip after the notification was sent
    std::lock_guard lock(mutex);
    // Nothing more was seen after unregistering, although a later unplug took place.
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(USBHidDriverTest, RegistrationFailureIsLoggedWithItsErrorNumber)
{
    // A bus pointed at a socket path with nothing behind it, so subscribing fails.
    Sim::SimBus unreachable(cart.socketPath().parent_path() / "nobody.sock");
    EXPECT_EQ(RegisterDeviceNotifications([](const DeviceNotification&) {}, &unreachable), 0);
    EXPECT_NE(log().find("Failed to subscribe to the device notifications. Error: 2"), std::string::npos);
}
