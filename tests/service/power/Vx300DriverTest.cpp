// The VX300CV and VX300LX drivers against the simulator's VX300 models,
// served in process.
#include "service/power/CartivoVX300Driver.h"

#include "service/power/PowerModules.h"
#include "service/power/PowerTestSupport.h"
#include "sim/model/Vx300Model.h"
#include "sim/testing/InProcessCart.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>

using namespace Cartivo;
using PowerTest::contains;
using Family = Sim::Vx300Model::Family;

namespace {

// The search restarts one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A VX300 whose reads of chosen reports fail, counting the reads.
class RefusingVx300 final : public Sim::Vx300Model {
public:
    using Vx300Model::Vx300Model;
    // Every read is counted, refused or not. The lock is released before the base model answers.
    std::optional<std::vector<std::uint8_t>> getFeature(std::uint8_t id) override
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_reads[id];
            if (m_refused.count(id))
                return std::nullopt;
        }
        return Vx300Model::getFeature(id);
    }
    // Refusal lasts for the rest of the model's life; nothing removes an id.
    void refuse(std::uint8_t id)
    {
        std::lock_guard lock(m_mutex);
        m_refused.insert(id);
    }
    // Using operator[] records a zero count for an id never read.
    int reads(std::uint8_t id)
    {
        std::lock_guard lock(m_mutex);
        return m_reads[id];
    }

private:
    // Both containers are touched only while this mutex is held.
    std::mutex m_mutex;
    std::set<std::uint8_t> m_refused;
    std::map<std::uint8_t, int> m_reads;
};

// A VX300LX declaring feature reports of 3 bytes: too short for reports 31 and 87.
class ShortVx300 final : public Sim::Vx300Model {
public:
    // The model keeps the LX family and replaces only its report descriptor.
    ShortVx300() : Vx300Model(Family::LX) {}
    std::vector<std::uint8_t> reportDescriptor() const override
    {
        return Sim::buildReportDescriptor(0x84, 0x04, ShortMap);
    }

private:
    // Only reports 24 and 52 are declared, both readable.
    static constexpr Sim::FeatureReportSpec ShortMap[] = {{24, 2, Sim::Access::Read}, {52, 1, Sim::Access::Read}};
};

// The family's driver on a cart's bus and clock.
std::unique_ptr<CartivoVX300Driver> driverFor(Family family, Sim::InProcessCart& cart)
{
    // Any family other than CV gets the LX driver.
    if (family == Family::CV)
        return std::make_unique<CartivoVX300CVDriver>(&cart.bus(), &cart.clock());
    return std::make_unique<CartivoVX300LXDriver>(&cart.bus(), &cart.clock());
}

class Vx300DriverTest : public ::testing::Test {
protected:
    void SetUp() override { Cartivo::Test::ProgramLog::instance(); }

    // The returned reference points into a model owned by the cart, valid while the cart lives.
    // The battery type is set only for CV, with a default of 12.
    RefusingVx300& plug(Family family, int batteryType = 12)
    {
        auto model = std::make_unique<RefusingVx300>(family);
        if (family == Family::CV)
            model->setValue("batteryType", batteryType);
        auto* raw = model.get();
        cart.add("power", std::move(model));
        return *raw;
    }
    void control(const std::string& line)
    {
        const auto result = cart.control(line);
        // A fatal assertion inside this void helper ends only the helper; the calling test goes
        // on.
        ASSERT_TRUE(result.ok) << line << ": " << result.text;
    }
    void set(int report, long long value)
    {
        control("set power " + std::to_string(report) + " " + std::to_string(value));
    }
    // The returned text holds only lines logged since this fixture was built.
    std::string logged() const { return Cartivo::Test::ProgramLog::instance().since(mark); }

    Sim::InProcessCart cart;
    // Both drivers share the fixture's cart, which is declared first so its bus and clock exist
    // before them. Each test connects only the driver matching the family it plugs.
    CartivoVX300CVDriver cv{&cart.bus(), &cart.clock()};
    CartivoVX300LXDriver lx{&cart.bus(), &cart.clock()};
    std::size_t mark = Cartivo::Test::ProgramLog::instance().mark();
};

// A Reading describes one report: the raw value written to it, the getter that reads it back and
// the expected result.
struct Reading {
    const char* name;
    int report;
    long long raw;
    std::function<double(CartivoVX300Driver&)> read;
    double expected;
};

TEST_F(Vx300DriverTest, BothFamiliesDecodeTheirReportMap)
{
    // The scalings are: tenths for 1205 → 120.5 and 901 → 90.1, thousandths for 2500 → 2.5,
    // 0xffffe0c0 as a signed 32-bit −8000 → −8.0, and tenths of a kelvin for 298 → 24.85 °C.
    // Report 52 feeds both the percent charge and the charge level.
    const Reading readings[] = {
        {"input voltage (as the QD32)", 24, 1205, [](auto& d) { return d.GetInputVoltage(); }, 120.5},
        {"battery voltage", 32, 136, [](auto& d) { return d.GetBatteryVoltage(); }, 13.6},
        {"percent charge", 52, 87, [](auto& d) { return double{d.GetChargeRemaining()}; }, 87},
        {"charge level", 52, 64, [](auto& d) { return d.GetChargeLevel(); }, 64},
        {"battery temperature", 63, 31, [](auto& d) { return double(d.GetBatteryTemperature()); }, 31},
        {"battery current", 87, 2500, [](auto& d) { return d.GetBatteryCurrent(); }, 2.5},
        {"battery current charging", 87, 0xffffe0c0, [](auto& d) { return d.GetBatteryCurrent(); }, -8.0},
        {"charge current", 143, 83, [](auto& d) { return d.GetChargeCurrent(); }, 8.3},
        {"temperature", 26, 298, [](auto& d) { return d.GetSystemTemperature(1); }, 24.85},
        {"VinMin", 167, 901, [](auto& d) { return d.GetVinMin(); }, 90.1},
        {"unit id", 160, 7, [](auto& d) { return double(d.GetUnitId()); }, 7},
        {"percent load", 30, 45, [](auto& d) { return double{d.GetPercentLoad()}; }, 45},
    };
    for (const Family family : {Family::CV, Family::LX}) {
        // Each family gets its own cart, so the families share no model or log state.
        Sim::InProcessCart own;
        auto model = std::make_unique<RefusingVx300>(family);
        own.add("power", std::move(model));
        auto driver = driverFor(family, own);
        ASSERT_EQ(driver->Connect(), 1);
        for (const auto& reading : readings) {
            SCOPED_TRACE(reading.name);
            // Outside a poll each getter reads its report afresh, so every value set here is seen
            // at once.
            ASSERT_TRUE(own.control("set power " + std::to_string(reading.report) + " " + std::to_string(reading.raw)).ok);
            EXPECT_NEAR(reading.read(*driver), reading.expected, 1e-6);
        }
    }
}

TEST_F(Vx300DriverTest, BothFamiliesReadEachReportOncePerPoll)
{
    for (const auto family : {Family::CV, Family::LX}) {
        Sim::InProcessCart own;
        auto model = std::make_unique<RefusingVx300>(family);
        auto& vx300 = *model;
        own.add("power", std::move(model));
        CartivoVX300CVDriver cvDriver{&own.bus(), &own.clock()};
        CartivoVX300LXDriver lxDriver{&own.bus(), &own.clock()};
        // The cast gives both branches of the conditional the common base type.
        CartivoVX300Driver& driver = family == Family::CV ? static_cast<CartivoVX300Driver&>(cvDriver) : lxDriver;
        ASSERT_EQ(driver.Connect(), 1);
        std::map<int, int> before;
        // Read counts for all 256 ids are taken as the baseline.
        for (int id = 0; id < 256; ++id)
            before[id] = vx300.reads(static_cast<std::uint8_t>(id));
        {
            // The poll lasts until the closing brace. Within it the driver keeps each report it
            // read, so no report should be read twice.
            const auto poll = driver.OpenPoll();
            PowerTest::pollAsTheCartLogicDoes(driver);
        }
        for (int id = 0; id < 256; ++id)
            EXPECT_LE(vx300.reads(static_cast<std::uint8_t>(id)) - before[id], 1) << "report " << id;
        // Outside a poll a getter reads again.
        const int inputReads = vx300.reads(24);
        // Once the poll is closed, the getter reads report 24 again.
        driver.GetInputVoltage();
        EXPECT_EQ(vx300.reads(24), inputReads + 1);
    }
}

TEST_F(Vx300DriverTest, TimeRemainingIsInWholeMinutesOnBatteryUnderLoad)
{
    plug(Family::LX);
    ASSERT_EQ(lx.Connect(), 1);
    // -1 means AC present and -2 means no load.
    EXPECT_EQ(lx.GetTimeRemaining(), -1) << "AC present";
    control("ac off");
    set(30, 0);
    lx.Update();
    EXPECT_EQ(lx.GetTimeRemaining(), -2) << "no load";
    set(30, 40);
    lx.Update();
    // Report 53 holds seconds, floored to whole minutes: 3599 → 59, 3600 → 60 and 65535 → 1092.
    for (const auto& [raw, minutes] : {std::pair{3599, 59}, std::pair{3600, 60}, std::pair{65535, 1092}}) {
        set(53, raw);
        EXPECT_EQ(lx.GetTimeRemaining(), minutes) << raw;
    }
}

TEST_F(Vx300DriverTest, ReportsTheseFamiliesDoNotHaveAreReadAndDiscarded)
{
    plug(Family::LX);
    ASSERT_EQ(lx.Connect(), 1);
    set(52, 42);
    lx.Update();
    // These ids are read without error, but their stored value stays 0 for this family.
    for (const std::uint8_t id : {14, 33, 36, 54, 62, 136, 194}) {
        EXPECT_TRUE(lx.GetFeatureReport(id)) << int(id);
        EXPECT_EQ(lx.RawReport(id), 0u) << int(id);
    }
    EXPECT_EQ(lx.GetChargeRemaining(), 42.0f) << "the charge is report 52, not 33";
    // Several getters return fixed values or throw for LX, whatever the module holds.
    EXPECT_STREQ(lx.GetFirmwareVersion(), "");
    EXPECT_EQ(lx.GetCartId(), "");
    EXPECT_STREQ(lx.GetProtocolVersion(), "0105");
    EXPECT_THROW(lx.GetDeviceText(), PowerDriverError);
    EXPECT_EQ(lx.GetBatteryCycles(), -1);
    EXPECT_EQ(lx.GetCycleCount(), 0);
    EXPECT_EQ(lx.GetTotalAmpHourCapacity(), 40.0);
    char model[64];
    lx.GetBatteryModel(model, sizeof model);
    EXPECT_STREQ(model, "Valence 12RTL 40AH");
    ASSERT_TRUE(lx.HasSerialNumber());
    char serial[64];
    lx.GetSerialNumber(serial, sizeof serial);
    EXPECT_STREQ(serial, "VX300LX-000001");
    EXPECT_THROW(lx.GetLowVoltage(), const char*);
    EXPECT_THROW(lx.WriteNvr("x"), const char*);
}

TEST_F(Vx300DriverTest, LowestAndHighestInputVoltageStartFromTheNoValueMarker)
{
    plug(Family::LX);
    // Before any connection both extremes hold the -9999.9 marker.
    EXPECT_EQ(lx.LowestInputVoltage(), -9999.9);
    EXPECT_EQ(lx.HighestInputVoltage(), -9999.9);
    set(24, 1180);
    // Connecting seeds both extremes with the current input of 118.
    ASSERT_EQ(lx.Connect(), 1);
    EXPECT_NEAR(lx.LowestInputVoltage(), 118.0, 1e-9);
    EXPECT_NEAR(lx.HighestInputVoltage(), 118.0, 1e-9);
    set(24, 1230);
    lx.Update();
    set(24, 1100);
    lx.Update();
    // After 123 and 110 have been read, the extremes hold those two values.
    EXPECT_NEAR(lx.LowestInputVoltage(), 110.0, 1e-9);
    EXPECT_NEAR(lx.HighestInputVoltage(), 123.0, 1e-9);
    // ResetVoltageMinMax puts the marker back, and the next Update takes the current 110.
    lx.ResetVoltageMinMax();
    EXPECT_EQ(lx.HighestInputVoltage(), -9999.9);
    lx.Update();
    EXPECT_NEAR(lx.HighestInputVoltage(), 110.0, 1e-9);
    lx.SetBatteryStateOfHealth(90);
    // Reset returns the extremes to the marker but keeps the state of health set in memory.
    lx.Reset();
    EXPECT_EQ(lx.LowestInputVoltage(), -9999.9);
    EXPECT_EQ(lx.GetBatteryStateOfHealth(), 90) << "kept in memory across a reset";
}

TEST_F(Vx300DriverTest, TheBatteryTypeDecidesTheConnectionModelCapacityAndCycles)
{
    struct Case {
        int type;
        bool connects;
        const char* model;
        double capacity;
        bool cycles;
    };
    // Each case pairs a battery type with whether it connects, its model name, capacity and
    // whether cycles are reported. The capacity is 0 for every type that does not connect.
    for (const Case c : {Case{1, true, "Valence 12RTL 24AH", 24, false}, Case{2, true, "Valence 12RTL 40AH", 40, false},
                         Case{12, true, "Inventus 38AH", 40, true}, Case{4, false, "Lead-Acid 1x 33AH", 0, false},
                         Case{9, false, "Micropower 38AH", 0, true}, Case{3, false, "Unknown", 0, false}}) {
        SCOPED_TRACE(c.type);
        Sim::InProcessCart own;
        auto model = std::make_unique<RefusingVx300>(Family::CV);
        model->setValue("batteryType", c.type);
        model->setValue("cycles", 321);
        own.add("power", std::move(model));
        CartivoVX300CVDriver driver{&own.bus(), &own.clock()};
        const auto before = Cartivo::Test::ProgramLog::instance().mark();
        // An unsupported type makes Connect return 0. The type is still logged as connected, a
        // second line says it is not supported, and the type is still recorded.
        EXPECT_EQ(driver.Connect(), c.connects ? 1 : 0);
        const std::string log = Cartivo::Test::ProgramLog::instance().since(before);
        EXPECT_TRUE(contains(log, "VX300CV battery type " + std::to_string(c.type) + " connected"));
        EXPECT_EQ(contains(log, "Connected battery (" + std::to_string(c.type)
                                    + ") is not supported by this version of Cartivo"),
                  !c.connects);
        EXPECT_EQ(driver.ConnectedBatteryType(), c.type);
        EXPECT_EQ(vx300BatteryType(c.type).model, std::string(c.model));
        EXPECT_EQ(vx300BatteryType(c.type).capacity, c.capacity);
        if (!c.connects)
            continue;
        char text[64];
        driver.GetBatteryModel(text, sizeof text);
        EXPECT_STREQ(text, c.model);
        EXPECT_EQ(driver.GetTotalAmpHourCapacity(), c.capacity);
        // GetBatteryCycles gives -1 for types without cycles, while GetCycleCount returns the
        // module's count for all three types that connect.
        EXPECT_EQ(driver.GetBatteryCycles(), c.cycles ? 321 : -1);
        EXPECT_EQ(driver.GetCycleCount(), 321);
        // The new count is written to the module, and the next read returns it.
        driver.SetBatteryCycles(0);
        EXPECT_EQ(driver.GetCycleCount(), 0) << "written as 32 bits to report 19";
    }
}

TEST_F(Vx300DriverTest, GetBatteryTypeTriesOnceAndSaysWhy)
{
    auto& model = plug(Family::CV);
    try {
        // Before Connect the driver refuses without touching the module.
        cv.GetBatteryType();
        ADD_FAILURE() << "no exception";
    } catch (const PowerDriverError& e) {
        EXPECT_STREQ(e.what(), "Attempt to get feature report when not connected");
    }
    ASSERT_EQ(cv.Connect(), 1);
    model.refuse(18);
    const int readsBefore = model.reads(18);
    try {
        cv.GetBatteryType();
        ADD_FAILURE() << "no exception";
    } catch (const PowerDriverError& e) {
        EXPECT_STREQ(e.what(), "Get feature report failed");
    }
    // A refused type read is tried only once, unlike the getters that retry.
    EXPECT_EQ(model.reads(18), readsBefore + 1);
}

TEST_F(Vx300DriverTest, ARefusedReportIsTriedSixTimesThroughTheClock)
{
    struct Case {
        Family family;
        const char* retry; // the text after the error code, with the attempts left
        std::size_t retryLines;
        bool communication;
    };
    // The retry texts differ: LX puts two spaces after the error code's period. LX logs six retry
    // lines and CV logs five.
    const Case cases[] = {
        {Family::LX, ".  Retrying up to %d more times.", 6, false},
        {Family::CV, ". Retrying up to %d more times.", 5, true},
    };
    for (const auto& c : cases) {
        Sim::InProcessCart own;
        auto model = std::make_unique<RefusingVx300>(c.family);
        auto* raw = model.get();
        own.add("power", std::move(model));
        auto driver = driverFor(c.family, own);
        ASSERT_EQ(driver->Connect(), 1);
        raw->refuse(87);
        const int readsBefore = raw->reads(87);
        // The clock is simulated, so the pauses advance it without real waiting.
        const auto start = own.clock().steadyNow();
        const auto before = Cartivo::Test::ProgramLog::instance().mark();
        bool communication = false;
        // The communication exception is caught first, so the flag shows which of the two types
        // the driver threw.
        try {
            driver->GetBatteryCurrent();
            ADD_FAILURE() << "no exception";
        } catch (const UsbHidDeviceCommunicationException& e) {
            communication = true;
            EXPECT_STREQ(e.what(), "Failed Get Feature Report");
        } catch (const PowerDriverError& e) {
            EXPECT_STREQ(e.what(), "Failed Get Feature Report");
        }
        EXPECT_EQ(communication, c.communication);
        // One failed read plus the retries gives six reads in all.
        EXPECT_EQ(raw->reads(87), readsBefore + 6);
        EXPECT_EQ(own.clock().steadyNow() - start, std::chrono::milliseconds(3000)) << "six pauses of 500 ms";
        const std::string log = Cartivo::Test::ProgramLog::instance().since(before);
        EXPECT_EQ(occurrences(log, "GetFeatureReport() failed, error code "), 6u) << log;
        EXPECT_EQ(occurrences(log, " more times."), c.retryLines) << log;
        // The loop checks attempts-left values 0 through 5. CV has no line for 0, since its last
        // failure mentions no retry.
        for (std::size_t left = 0; left < 6; ++left) {
            char line[64];
            std::snprintf(line, sizeof line, c.retry, static_cast<int>(left));
            // The VX300CV's sixth line says nothing of retries.
            EXPECT_EQ(contains(log, line), c.family == Family::LX || left > 0) << line;
        }
    }
}

TEST_F(Vx300DriverTest, AVanishedModuleEndsTheRetriesAtOnce)
{
    plug(Family::LX);
    ASSERT_EQ(lx.Connect(), 1);
    ASSERT_TRUE(PowerTest::unplugPower(cart));
    const auto start = cart.clock().steadyNow();
    EXPECT_THROW(lx.GetChargeRemaining(), UsbHidDeviceCommunicationException);
    // An unplugged module fails with no pause, because the clock does not move.
    EXPECT_EQ(cart.clock().steadyNow(), start) << "no pause";
}

TEST_F(Vx300DriverTest, FaultEvaluations)
{
    struct Case {
        char evaluation;
        int status;
        std::uint32_t flags;
        double voltage;
        int code;
    };
    // Evaluations A and B differ for flags 0x1000 (A gives 0, B gives 18) and for 0xe0 at 14.5 V
    // (A gives 18, B gives 0). Under A, flags 0x60 give 16 at 14.5 V but 17 at 13.0 V.
    for (const Case c : {Case{'A', 0x0050, 0, 13.0, 14}, Case{'A', 0x0010, 0x80, 13.0, 15}, Case{'A', 0, 0xe0, 14.5, 18},
                         Case{'A', 0, 0x60, 14.5, 16}, Case{'A', 0, 0x60, 13.0, 17}, Case{'A', 0, 0x20, 15.2, 0},
                         Case{'A', 0, 0x40, 13.0, 17}, Case{'A', 0, 0x1000, 13.0, 0}, Case{'B', 0, 0x1000, 13.0, 18},
                         Case{'B', 0x40, 0x1000, 13.0, 14}, Case{'B', 0, 0xe0, 14.5, 0}, Case{'B', 0x10, 0, 13.0, 15}}) {
        const int code = c.evaluation == 'A' ? CartivoVX300Driver::FaultEvaluationA(c.status, c.flags, c.voltage)
                                             : CartivoVX300Driver::FaultEvaluationB(c.status, c.flags, c.voltage);
        EXPECT_EQ(code, c.code) << c.evaluation << " status " << c.status << " flags " << c.flags;
    }
}

TEST_F(Vx300DriverTest, UpdateEvaluatesFaultsAndOverTemperatureByBatteryType)
{
    struct Case {
        Family family;
        int type;
        int status;
        std::uint32_t flags;
        int fault;
        int overTemperature;
    };
    for (const Case c : {Case{Family::CV, 1, 0x80, 0, 0, 1}, Case{Family::CV, 1, 0, 0x40, 17, 0},
                         Case{Family::CV, 12, 0, 0x1000, 18, 1}, Case{Family::CV, 12, 0x80, 0x40, 0, 0},
                         Case{Family::LX, 0, 0x80, 0x1000, 0, 0}, Case{Family::LX, 0, 0x40, 0, 14, 1}}) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " status " << c.status << " flags " << c.flags);
        Sim::InProcessCart own;
        auto model = std::make_unique<RefusingVx300>(c.family);
        if (c.family == Family::CV)
            model->setValue("batteryType", c.type);
        own.add("power", std::move(model));
        auto driver = driverFor(c.family, own);
        ASSERT_EQ(driver->Connect(), 1);
        // Report 34 carries the status and report 31 carries the flags; one Update evaluates both.
        ASSERT_TRUE(own.control("set power 34 " + std::to_string(c.status)).ok);
        ASSERT_TRUE(own.control("set power 31 " + std::to_string(c.flags)).ok);
        driver->Update();
        EXPECT_EQ(driver->StateRecord().GetFaultStatus(), c.fault);
        // The over-temperature in the load record depends on the battery type: CV type 1 sets it
        // for status 0x80, while LX does not.
        EXPECT_EQ(driver->LoadRecord().GetOverTemperature(), c.overTemperature);
        EXPECT_EQ(driver->GetSystemStatus(), c.fault);
        // GetOverTemperature follows status bit 0x40 whatever the family or type.
        EXPECT_EQ(driver->GetOverTemperature(), (c.status & 0x40) ? 1 : 0) << "bit 6 only";
    }
}

TEST_F(Vx300DriverTest, AModuleWithReportsTooShortForItsMapIsRefused)
{
    cart.add("power", std::make_unique<ShortVx300>());
    // The fixture's LX driver refuses the connection, and the log gives both sizes.
    EXPECT_EQ(lx.Connect(), 0);
    EXPECT_TRUE(contains(logged(), "declares feature reports of 3 bytes, but its report map needs 5"));
}

TEST_F(Vx300DriverTest, BothFamiliesAreDetectedAndSelected)
{
    for (const Family family : {Family::CV, Family::LX}) {
        Sim::InProcessCart own;
        own.add("power", std::make_unique<Sim::Vx300Model>(family));
        PowerModules modules{&own.bus(), &own.clock()};
        const bool cvFamily = family == Family::CV;
        // Detection returns kind 4 for CV and 5 for LX, and the selected driver is the one stored
        // under that kind.
        EXPECT_EQ(modules.DetectPowerModule(), cvFamily ? 4 : 5);
        EXPECT_STREQ(modules.GetPowerModuleName(), cvFamily ? "Voltaro VX300CV" : "Voltaro VX300LX");
        EXPECT_STREQ(modules.GetPowerModuleModel(), cvFamily ? "VX300CV" : "VX300LX");
        CartivoNorvDriver* driver = modules.GetPowerDriver();
        ASSERT_NE(driver, nullptr);
        EXPECT_EQ(driver, modules.driverOfKind(cvFamily ? 4 : 5));
        EXPECT_EQ(driver->Connect(), 1);
        // A freshly connected driver reports -1 for state of health.
        EXPECT_EQ(driver->GetBatteryStateOfHealth(), -1);
        driver->Reset();
        // Resetting the driver leaves the modules with no cached driver.
        EXPECT_EQ(modules.cachedDriver(), nullptr);
    }
}

} // namespace
