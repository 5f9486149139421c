#pragma once
// Shared pieces of the power driver, cart logic and monitoring tests: QD32
// module variants that refuse reads, count writes, declare short reports or
// answer commands, unplugging the module, command-frame modules that record
// what the host writes and the fixture connecting their drivers, and the
// check of a misbehaving module. The service log they read is
// support/ProgramLog.h.

#include "platform/sync/Event.h"
#include "service/hid/USBHidDriver.h"
#include "service/power/CartivoNorvDriver.h"
#include "sim/model/Qd32Model.h"
#include "sim/testing/InProcessCart.h"
#include "support/ProgramLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Cartivo::PowerTest {

inline bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// What the cart logic asks of the driver in one poll.
inline void pollAsTheCartLogicDoes(CartivoNorvDriver& d)
{
    d.Update();
    d.GetChargeCurrent();
    d.GetPowerSource();
    d.GetTimeRemaining();
    d.GetChargeRemaining();
    d.GetPercentLoad();
    d.GetBatteryVoltage();
    d.GetInputVoltage();
    d.GetBatteryCurrent();
    d.GetSystemTemperature(1);
    d.GetBatteryTemperature();
    d.GetSystemStatus();
    d.GetPowerSource();
    d.GetVinMin();
    d.GetVinMax();
}

// How often part stands in text.
inline int occurrences(const std::string& text, const std::string& part)
{
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Unplugs the cart's power module and waits (generously) for the bus's
// removal notice. It comes after the loss of the device's handles, on the
// same channel: once it is in, the handles are known to be gone.
inline ::testing::AssertionResult unplugPower(Sim::InProcessCart& cart)
{
    Platform::Event removed;
    auto subscription = cart.bus().subscribe([&](const Platform::DeviceNotification& n) {
        if (n.eventType == Platform::DeviceEvent::RemoveComplete)
            removed.set();
    });
    if (!cart.control("unplug power").ok)
        return ::testing::AssertionFailure() << "the simulator refused \"unplug power\"";
    if (!removed.wait(std::chrono::seconds(30)))
        return ::testing::AssertionFailure() << "no removal notice came";
    return ::testing::AssertionSuccess();
}

// A QD32 whose reads of chosen reports fail, and which counts the feature
// reports the host reads and keeps those it writes.
class ScriptedQd32 : public Sim::Qd32Model {
public:
    struct Write {
        std::uint8_t id;
        std::vector<std::uint8_t> data;
    };

    std::optional<std::vector<std::uint8_t>> getFeature(std::uint8_t id) override
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_reads[id];
            if (m_refused.count(id))
                return std::nullopt;
        }
        return Qd32Model::getFeature(id);
    }
    bool setFeature(std::uint8_t id, std::span<const std::uint8_t> data) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_writes.push_back({id, std::vector<std::uint8_t>(data.begin(), data.end())});
        }
        return Qd32Model::setFeature(id, data);
    }

    // The model lives in the simulator; tests keep a pointer to it and use
    // these from their own thread.
    void refuse(std::uint8_t id)
    {
        std::lock_guard lock(m_mutex);
        m_refused.insert(id);
    }
    void accept(std::uint8_t id)
    {
        std::lock_guard lock(m_mutex);
        m_refused.erase(id);
    }
    std::vector<Write> writes() const
    {
        std::lock_guard lock(m_mutex);
        return m_writes;
    }
    void clearWrites()
    {
        std::lock_guard lock(m_mutex);
        m_writes.clear();
    }
    // Reads of each report id since the last clearReads.
    std::map<std::uint8_t, int> reads() const
    {
        std::lock_guard lock(m_mutex);
        return m_reads;
    }
    void clearReads()
    {
        std::lock_guard lock(m_mutex);
        m_reads.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::set<std::uint8_t> m_refused;
    std::vector<Write> m_writes;
    std::map<std::uint8_t, int> m_reads;
};

// The QD32's ids with feature reports of 2 bytes only (id and one value byte).
class ShortReportQd32 final : public Sim::Qd32Model {
public:
    std::vector<std::uint8_t> reportDescriptor() const override
    {
        return Sim::buildReportDescriptor(0x84, 0x04, ShortMap);
    }

private:
    static constexpr Sim::FeatureReportSpec ShortMap[] = {{24, 1, Sim::Access::Read}, {33, 1, Sim::Access::Read}};
};

// The QD32's ids plus an input and an output report of 8 bytes (id 2): an
// output report comes back as the input report with the same bytes, unless
// told to stay silent.
class CommandQd32 final : public Sim::Qd32Model {
public:
    static constexpr std::uint8_t ReportId = 2;
    static constexpr std::uint8_t ReportData = 7;

    std::vector<std::uint8_t> reportDescriptor() const override
    {
        // The QD32's own features are needed for its connection; the
        // channel comes on top.
        return Sim::buildReportDescriptor(0x84, 0x04, map(), Channel, Channel);
    }
    bool writeOutput(std::uint8_t id, std::span<const std::uint8_t> data) override
    {
        m_outputs.fetch_add(1);
        if (m_silentExchanges.load() > 0) {
            m_silentExchanges.fetch_sub(1);
            return true;
        }
        std::vector<std::uint8_t> report{id};
        report.insert(report.end(), data.begin(), data.end());
        queueInputReport(report);
        return true;
    }
    // The next n output reports get no answer (-1: none ever does).
    void staySilent(int n) { m_silentExchanges = n < 0 ? 1 << 30 : n; }
    int outputs() const { return m_outputs.load(); }

private:
    static constexpr Sim::FeatureReportSpec Channel[] = {{ReportId, ReportData, Sim::Access::ReadWrite}};
    std::atomic<int> m_silentExchanges{0};
    std::atomic<int> m_outputs{0};
};

// Any device by vendor and product id, with one feature report.
class IdModel final : public Sim::FeatureMapModel {
public:
    IdModel(std::uint16_t vendor, std::uint16_t product) : FeatureMapModel(Map), m_vendor(vendor), m_product(product) {}
    std::string_view kind() const override { return "ids"; }
    std::uint16_t vendorId() const override { return m_vendor; }
    std::uint16_t productId() const override { return m_product; }
    std::vector<std::uint8_t> reportDescriptor() const override { return Sim::buildReportDescriptor(0xff00, 1, Map); }
    std::string describe() const override { return ""; }

protected:
    std::uint64_t readReport(std::uint8_t) const override { return 1; }
    bool writeReport(std::uint8_t, std::span<const std::uint8_t>) override { return true; }

private:
    static constexpr Sim::FeatureReportSpec Map[] = {{1, 1, Sim::Access::Read}};
    std::uint16_t m_vendor;
    std::uint16_t m_product;
};

// A command-frame module (vt, cv) that keeps every frame the host writes
// (the bytes after the id byte).
template <typename Model>
class RecordingModel final : public Model {
public:
    using Frame = std::vector<std::uint8_t>;

    bool writeOutput(std::uint8_t id, std::span<const std::uint8_t> data) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_frames.emplace_back(data.begin(), data.end());
        }
        return Model::writeOutput(id, data);
    }
    std::vector<Frame> frames() const
    {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_frames.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Frame> m_frames;
};

// A command-frame driver connected to its recording module in a cart served
// in process, the frames of the connection cleared; set() changes a value of
// the module as the simulator's "set power" does.
template <typename Model, typename Driver>
class FrameDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Cartivo::Test::ProgramLog::instance();
        auto model = std::make_unique<RecordingModel<Model>>();
        unit = model.get();
        cart.add("power", std::move(model));
        driver.SetCommandResponseTimeout(std::chrono::seconds(2));
        ASSERT_EQ(driver.Connect(), 1);
        unit->clear();
    }

    void set(const std::string& line)
    {
        const auto result = cart.control("set power " + line);
        ASSERT_TRUE(result.ok) << result.text;
    }

    Sim::InProcessCart cart;
    RecordingModel<Model>* unit = nullptr;
    Driver driver{&cart.bus(), &cart.clock()};
};

// Connects the driver, makes the module misbehave, and checks that one
// Update fails with a communication error after exactly one reconnection,
// the module having taken at most maxCommands commands; the driver ends
// disconnected and does not connect again while the module misbehaves.
// The misbehaviour is ended again before it returns.
template <typename Driver, typename Model>
void expectOneReconnectionAndAFailedPoll(Sim::InProcessCart& cart, Driver& driver, const Model& model,
                                         const std::string& misbehaviour, int maxCommands)
{
    SCOPED_TRACE(misbehaviour);
    auto& log = Cartivo::Test::ProgramLog::instance();
    ASSERT_EQ(driver.Connect(), 1);
    ASSERT_TRUE(cart.control("set power misbehave " + misbehaviour).ok);
    const int before = model.commands();
    const auto mark = log.mark();
    EXPECT_THROW(driver.Update(), UsbHidDeviceCommunicationException);
    EXPECT_FALSE(driver.IsConnected());
    const auto text = log.since(mark);
    EXPECT_EQ(occurrences(text, "Failed to send device command.  Trying to reconnect."), 1) << text;
    EXPECT_EQ(occurrences(text, "Failed to send device command.  Device is disconnected."), 1) << text;
    EXPECT_LE(model.commands() - before, maxCommands);
    EXPECT_EQ(driver.Connect(), 0) << "a misbehaving module does not connect";
    ASSERT_TRUE(cart.control("set power misbehave none").ok);
}

} // namespace Cartivo::PowerTest
