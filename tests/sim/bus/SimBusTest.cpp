// The sim HID bus against a simulator served in process.
#include "sim/bus/SimBus.h"

#include "platform/localsocket/LocalSocket.h"
#include "platform/sync/Event.h"
#include "sim/model/Qd32Model.h"
#include "sim/protocol/Frames.h"
#include "sim/select/HidBusSelection.h"
#include "sim/testing/InProcessCart.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

using namespace Cartivo;
using namespace Cartivo::Sim;
using namespace std::chrono_literals;

namespace {

// A device that sends whatever the test queues as input reports.
class TalkingDevice : public DeviceModel {
public:
    std::string_view kind() const override { return "talking"; }
    std::uint16_t vendorId() const override { return 0x1b14; }
    std::uint16_t productId() const override { return 0x0666; }
    // The single input entry yields an input report length of 5, which the drawer test below
    // checks: the id byte 2 plus four data bytes, matching the queued input "02:01:02:03:04".
    std::vector<std::uint8_t> reportDescriptor() const override
    {
        static constexpr FeatureReportSpec input[] = {{2, 4, Access::Read}};
        return buildReportDescriptor(0xff00, 1, {}, input);
    }
    // Every feature id is answered with nothing and every write is refused, so the only traffic
    // this device produces is the input reports the test queues through the cart's control.
    std::optional<std::vector<std::uint8_t>> getFeature(std::uint8_t) override { return std::nullopt; }
    bool setFeature(std::uint8_t, std::span<const std::uint8_t>) override { return false; }
    std::string describe() const override { return ""; }
};

// Collects notifications delivered on the bus's own thread so the test thread can wait for them;
// the mutex guards the list between the two threads.
class Notifications {
public:
    Platform::DeviceNotificationHandler handler()
    {
        // The handler captures this, so the Notifications object must outlive any subscription
        // using it; the tests declare it first or reset the subscription before it goes.
        return [this](const Platform::DeviceNotification& n) {
            std::lock_guard lock(m_mutex);
            m_seen.push_back(n);
            m_arrived.notify_all();
        };
    }
    std::vector<Platform::DeviceNotification> waitFor(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        // The wait gives up after 30 s without signalling it, so callers assert on the size of
        // what comes back and a missing event fails the test instead of hanging it.
        m_arrived.wait_for(lock, 30s, [&] { return m_seen.size() >= count; });
        // Returns a copy taken under the lock, so notifications arriving later do not change what
        // the caller is checking.
        return m_seen;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<Platform::DeviceNotification> m_seen;
};

} // namespace

TEST(SimBus, EnumeratesOpensAndMovesFeatureReports)
{
    InProcessCart cart;
    cart.add("power", std::make_unique<Qd32Model>());
    // One slot gives one device, named "sim:" plus the slot name, with the vendor and product ids
    // the model reports.
    const auto devices = cart.bus().enumerate();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0], (Platform::HidDeviceInfo{"sim:power", 0x09ae, 0x3105}));

    auto device = cart.bus().open("sim:power");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->attributes()->productId, 0x3105);
    EXPECT_EQ(device->reportLengths(), (Platform::HidReportLengths{5, 0, 0}));

    std::vector<std::uint8_t> buffer(6, 0);
    // The first byte of the buffer picks the report id and the reply is written after it, with the
    // id left in place.
    buffer[0] = 33;
    ASSERT_TRUE(device->getFeatureReport(buffer));
    EXPECT_EQ(buffer, (std::vector<std::uint8_t>{33, 100, 0, 0, 0, 0}));
    // 0x1234 goes out little-endian as 0x34, 0x12; reading it back rebuilds 0x34 | (0x12 << 8) =
    // 0x1234.
    const std::vector<std::uint8_t> unit{160, 0x34, 0x12, 0, 0, 0};
    EXPECT_TRUE(device->setFeatureReport(unit));
    buffer.assign(6, 0);
    buffer[0] = 160;
    ASSERT_TRUE(device->getFeatureReport(buffer));
    EXPECT_EQ(buffer[1] | (buffer[2] << 8), 0x1234);
    buffer[0] = 60; // write-only: refused
    EXPECT_FALSE(device->getFeatureReport(buffer));
    // A refused report shows up as EIO, unlike a vanished device, which the hot-plug test sees as
    // ENODEV.
    EXPECT_EQ(device->lastError(), EIO);
    EXPECT_EQ(device->indexedString(Qd32Model::DeviceTextString), u"Voltaro QD32 Power Module");
    // An index the model does not define gives an empty result rather than an error.
    EXPECT_FALSE(device->indexedString(99));

    // An unknown slot and a path without the "sim:" prefix both give a falsy handle rather than
    // throwing.
    EXPECT_FALSE(cart.bus().open("sim:drawer"));
    EXPECT_FALSE(cart.bus().open("/dev/hidraw0"));
}

TEST(SimBus, HotPlugReachesSubscribersAndKillsOpenHandles)
{
    InProcessCart cart;
    cart.add("power", std::make_unique<Qd32Model>());
    Notifications notifications;
    // The returned handle keeps the subscription alive; resetting it ends delivery.
    auto subscription = cart.bus().subscribe(notifications.handler());
    auto device = cart.bus().open("sim:power");
    ASSERT_TRUE(device);

    ASSERT_TRUE(cart.control("unplug power").ok);
    auto seen = notifications.waitFor(1);
    ASSERT_EQ(seen.size(), 1u);
    // The unplug arrives as a remove-complete event whose broadcast carries the interface type and
    // class and names the device by its vendor and product ids in lowercase hex.
    EXPECT_EQ(seen[0].eventType, Platform::DeviceEvent::RemoveComplete);
    ASSERT_TRUE(seen[0].broadcast);
    EXPECT_EQ(seen[0].broadcast->deviceType, Platform::DeviceTypeInterface);
    EXPECT_EQ(seen[0].broadcast->classGuid, Platform::UsbDeviceInterfaceClass);
    EXPECT_NE(seen[0].broadcast->name.find("vid_09ae&pid_3105"), std::string::npos);

    std::vector<std::uint8_t> buffer{24, 0, 0, 0, 0};
    // A handle opened before the unplug now fails every call with ENODEV.
    EXPECT_FALSE(device->getFeatureReport(buffer));
    EXPECT_EQ(device->lastError(), ENODEV);
    // The read reports Failed, so a dead handle returns at once instead of sitting out the 10 s
    // timeout.
    EXPECT_EQ(device->readInputReport(buffer, nullptr, 10s).status, Platform::ReadStatus::Failed);

    ASSERT_TRUE(cart.control("plug power").ok);
    seen = notifications.waitFor(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].eventType, Platform::DeviceEvent::Arrival);
    EXPECT_FALSE(device->getFeatureReport(buffer)) << "an old handle stays dead after the device is back";
    // After a replug, only a fresh open reaches the device again.
    EXPECT_TRUE(cart.bus().open("sim:power"));

    // Every notification goes to all subscribers in one pass, and ending a
    // subscription waits for a pass in progress: once the witness has the
    // unplug and has ended, an ended subscription would have had it too. No
    // waiting out a time-out for something that must not come.
    Notifications witness;
    auto witnessing = cart.bus().subscribe(witness.handler());
    // The first subscription ends here, before the second unplug, so its collector must stay at
    // the two events it already has.
    subscription.reset();
    ASSERT_TRUE(cart.control("unplug power").ok);
    cart.bus().enumerate();
    ASSERT_EQ(witness.waitFor(1).size(), 1u);
    witnessing.reset();
    // The collector already holds two, so this wait returns at once, and an exact count of 2
    // proves that no third notification reached it.
    EXPECT_EQ(notifications.waitFor(2).size(), 2u) << "nothing after the subscription ended";
}

TEST(SimBus, InputReportsReachTheReaderAndWakeEndsTheWait)
{
    InProcessCart cart;
    cart.add("drawer", std::make_unique<TalkingDevice>());
    auto device = cart.bus().open("sim:drawer");
    ASSERT_TRUE(device);
    // The input length comes from the descriptor that TalkingDevice builds.
    EXPECT_EQ(device->reportLengths()->input, 5);

    // The control command takes the report as colon-separated hex bytes, report id first; the
    // reader receives all five, id included.
    ASSERT_TRUE(cart.control("input drawer 02:01:02:03:04").ok);
    std::vector<std::uint8_t> buffer(5, 0);
    const auto read = device->readInputReport(buffer, nullptr, 30s);
    ASSERT_EQ(read.status, Platform::ReadStatus::Report);
    EXPECT_EQ(read.size, 5u);
    EXPECT_EQ(buffer, (std::vector<std::uint8_t>{2, 1, 2, 3, 4}));
    // The only queued report has been consumed, so a zero timeout makes the read a poll that
    // returns TimedOut at once.
    EXPECT_EQ(device->readInputReport(buffer, nullptr, 0ms).status, Platform::ReadStatus::TimedOut);

    Platform::Event wake;
    // With no timeout only the wake event can end this read; set() may run before the read starts
    // waiting, so the test depends on the read noticing an event that is already set.
    auto blocked = std::async(std::launch::async, [&] { return device->readInputReport(buffer, &wake, std::nullopt); });
    wake.set();
    // The 30 s bound turns a missed wake into a failure rather than a hang.
    ASSERT_EQ(blocked.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(blocked.get().status, Platform::ReadStatus::Woken);
}

TEST(SimBus, MalformedFramesAreAnsweredAndTheSimulatorCarriesOn)
{
    InProcessCart cart;
    cart.add("power", std::make_unique<Qd32Model>());
    // A raw connection skips SimBus so the test can send hand-made frames; the comments on each
    // frame show the layout it assumes: a type byte, then a four-byte request id with its low byte
    // first.
    auto raw = Platform::LocalConnection::connect(cart.socketPath());

    const std::vector<std::vector<std::uint8_t>> bad = {
        {0x04},                                  // no request id
        {0x04, 1, 0, 0, 0, 9},                   // GetFeature cut short
        {0x7F, 2, 0, 0, 0},                      // unknown request type
        {0x02, 3, 0, 0, 0, 0xFF, 0xFF, 'x'},     // path length beyond the frame
        {0x01, 4, 0, 0, 0, 0xAA},                // trailing byte
    };
    for (const auto& frame : bad) {
        ASSERT_TRUE(raw->send(frame));
        const auto answer = raw->receive(nullptr, 30s);
        ASSERT_EQ(answer.status, Platform::ReceiveStatus::Message);
        const auto decoded = Protocol::decodeServerFrame(answer.message);
        // The server may answer either with a BadRequest reply that carries the request id or with
        // a ProtocolError frame that carries text; the test accepts either form.
        if (decoded.isReply()) {
            EXPECT_EQ(decoded.status, Protocol::Status::BadRequest);
            EXPECT_EQ(decoded.id, static_cast<std::uint32_t>(frame[1]));
        } else {
            EXPECT_EQ(static_cast<Protocol::FrameType>(decoded.type), Protocol::FrameType::ProtocolError);
            EXPECT_FALSE(decoded.text.empty());
            // The error frame echoes the id only when the frame held a full five-byte header. For
            // example, {0x04} has one byte and gets id 0, while {0x7F, 2, 0, 0, 0} gets id 2.
            EXPECT_EQ(decoded.id, frame.size() >= 5 ? frame[1] : 0u);
        }
    }
    // The same connection and the bus still work.
    Protocol::Request list;
    list.type = Protocol::FrameType::Enumerate;
    list.id = 77;
    // After all five bad frames, the same connection must still answer a well-formed enumerate
    // request with the matching id.
    ASSERT_TRUE(raw->send(Protocol::encodeRequest(list)));
    const auto answer = raw->receive(nullptr, 30s);
    ASSERT_EQ(answer.status, Platform::ReceiveStatus::Message);
    const auto reply = Protocol::decodeServerFrame(answer.message);
    EXPECT_EQ(reply.id, 77u);
    EXPECT_EQ(Protocol::decodeEnumerateReply(reply.payload).size(), 1u);
    EXPECT_EQ(cart.bus().enumerate().size(), 1u);
}

TEST(SimBus, AnUnreachableSimulatorIsABusError)
{
    Cartivo::Test::TempRoot root;
    // Nothing listens at this fresh path, so connecting fails with ENOENT, and that error code is
    // kept in the HidBusError.
    SimBus bus(root / "nobody.sock");
    try {
        bus.enumerate();
        // Reached only if enumerate did not throw.
        FAIL();
    } catch (const Platform::HidBusError& e) {
        EXPECT_EQ(e.code(), ENOENT);
    }
    // open reports an unreachable simulator as a falsy handle, while subscribe and control throw.
    EXPECT_FALSE(bus.open("sim:power"));
    EXPECT_THROW(bus.subscribe([](const Platform::DeviceNotification&) {}), Platform::HidBusError);
    EXPECT_THROW(bus.control({"status"}), Platform::HidBusError);
}

TEST(SimBus, ReconnectsWhenTheSimulatorComesBack)
{
    // The cart is held on the heap so it can be destroyed partway through while the standalone bus
    // and its device handle live on.
    auto cart = std::make_unique<InProcessCart>();
    cart->add("power", std::make_unique<Qd32Model>());
    const auto path = cart->socketPath();
    SimBus bus(path);
    auto device = bus.open("sim:power");
    ASSERT_TRUE(device);
    {
        // The simulator goes away: the open device fails, the bus reports it.
        Simulator other;
        cart.reset();
        std::vector<std::uint8_t> buffer{24, 0, 0, 0, 0};
        EXPECT_FALSE(device->getFeatureReport(buffer));
        EXPECT_THROW(bus.enumerate(), Platform::HidBusError);
        // create_directories does nothing if the directory still exists, so this works whatever
        // the cart's teardown left behind.
        std::filesystem::create_directories(path.parent_path());
        other.addDevice("power", std::make_unique<Qd32Model>(), true);
        SimServer server(other, path);
        // The same SimBus object, not rebuilt, reaches the new server on its next call.
        EXPECT_EQ(bus.enumerate().size(), 1u);
        std::filesystem::remove_all(path.parent_path());
    }
}

TEST(HidBusSelection, TheVariableChoosesTheBus)
{
    InProcessCart cart;
    cart.add("power", std::make_unique<Qd32Model>());
    {
        // ScopedEnv sets the variable only for this block.
        Cartivo::Test::ScopedEnv env("CARTIVO_HID", "sim:" + cart.socketPath().string());
        // A set variable overrides the argument; the call returns the chosen bus string and
        // installs that bus for Platform::hidBus().
        EXPECT_EQ(installHidBusFromEnvironment("hidraw"), "sim:" + cart.socketPath().string());
        EXPECT_EQ(Platform::hidBus().enumerate().size(), 1u);
    }
    {
        Cartivo::Test::ScopedEnv env("CARTIVO_HID", std::nullopt);
        EXPECT_EQ(installHidBusFromEnvironment("sim:" + cart.socketPath().string()), "sim:" + cart.socketPath().string());
        // With neither the variable nor an argument, the choice falls back to "hidraw".
        EXPECT_EQ(installHidBusFromEnvironment(), "hidraw");
        EXPECT_NO_THROW(Platform::hidBus().enumerate()); // this machine's hidraw devices, maybe none
    }
    // "sim:" with an empty socket path is rejected with a HidBusError.
    EXPECT_THROW(makeHidBus("sim:"), Platform::HidBusError);
    // Clears the installed bus so later tests are not left with one that points at this cart's
    // socket.
    Platform::installHidBus(nullptr);
}

TEST(SimBus, AClientThatDoesNotReadItsEventsDoesNotStallTheCart)
{
    InProcessCart cart;
    cart.add("power", std::make_unique<Qd32Model>());
    // The idle client subscribes and reads only the reply to its subscribe request, then never
    // reads again, so its events pile up in the socket.
    auto idle = Platform::LocalConnection::connect(cart.socketPath());
    Protocol::Request subscribe;
    subscribe.type = Protocol::FrameType::Subscribe;
    subscribe.id = 1;
    ASSERT_TRUE(idle->send(Protocol::encodeRequest(subscribe)));
    ASSERT_EQ(idle->receive(nullptr, 30s).status, Platform::ReceiveStatus::Message);

    Notifications notifications;
    auto subscription = cart.bus().subscribe(notifications.handler());
    // Far more events than a socket buffer holds; the idle client reads none.
    auto churn = std::async(std::launch::async, [&] {
        // Each pass yields an unplug and a plug, 3000 × 2 = 6000 events in all; the control
        // results are ignored.
        for (int i = 0; i < 3000; ++i) {
            cart.control("unplug power");
            cart.control("plug power");
        }
    });
    // If the cart blocked writing to the idle client, the churn would never finish and this bound
    // would fail the test.
    ASSERT_EQ(churn.wait_for(120s), std::future_status::ready);
    EXPECT_EQ(notifications.waitFor(6000).size(), 6000u) << "a reading client still gets every event";
    // The cart still answers after the churn.
    EXPECT_EQ(cart.bus().enumerate().size(), 1u);
}
