// The battery grading methods and the cycle count, driven poll by poll with a
// fake clock and records kept in memory.
#include "service/cart/BatteryHealth.h"

#include "platform/clock/FakeClock.h"
#include "support/ProgramLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

using namespace Cartivo;
using namespace Cartivo::Battery;
using namespace std::chrono_literals;

namespace {

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The next search starts one past the last match, so overlapping matches are counted too.
std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Records kept in memory. gradeWrites counts WriteGrade calls so a test can tell a stored grade
// from one held only in state.
class MemoryRecords final : public BatteryRecords {
public:
    int StoredGrade() const override { return grade; }
    void WriteGrade(int value) override
    {
        grade = value;
        ++gradeWrites;
    }
    int ReplaceBatteryCount() const override { return replaceCount; }
    void SetReplaceBatteryCount(int count) override { replaceCount = count; }
    int CycleCount() const override { return cycles; }
    void SetCycleCount(int count) override { cycles = count; }

    int grade = GradeNew;
    int gradeWrites = 0;
    int replaceCount = 0;
    int cycles = 0;
};

class BatteryHealthTest : public ::testing::Test {
protected:
    void advance(std::chrono::seconds seconds) { clock.advance(seconds); }
    // Returns the program log text written since mark. mark is taken when the fixture is built and
    // taken again by tests that loop over cases.
    std::string logged() const { return Cartivo::Test::ProgramLog::instance().since(mark); }

    Platform::FakeClock clock;
    MemoryRecords records;
    BatteryHealthState state;
    std::vector<int> sent;
    // Declared after state, records and clock, so those members are built before the context that
    // refers to them. Each percent sent to the cloud is appended to sent.
    BatteryHealthContext context{state, records, clock, [this](int percent) { sent.push_back(percent); }};
    std::size_t mark = Cartivo::Test::ProgramLog::instance().mark();
};

// ---------------------------------------------------------------------------
// State-of-health calculation (VX300CV, VX300LX).

class StateOfHealthTest : public BatteryHealthTest {
protected:
    static constexpr double ChargeCurrent = 10.0; // A
    static constexpr int DataPoints = 27;         // 30 s apart
    static constexpr double StartCharge = 19.0;

    // The rated capacity that makes a recharge of DataPoints samples give `soh`.
    static double capacityFor(double soh)
    {
        // 10 A for 27 polls of 30 s: 8100 A·s, or 2.25 Ah.
        const double countedAh = ChargeCurrent * 30.0 * DataPoints / 3600.0;
        // The recharge counts from 19 % to 100 %, 81 % of the capacity, so soh = 2.25 / (0.81 ×
        // capacity), and solving for capacity gives this. For 0.83 it is 2.25 / 0.6723 ≈ 3.347 Ah.
        return countedAh / ((100.0 - StartCharge) / 100.0 * soh);
    }

    void sample(double current, double charge, double capacity, double chargeCurrent = ChargeCurrent)
    {
        // The fields are the battery current (negative while charging), the charge current, the
        // charge remaining in percent and the rated capacity. The callback keeps the module
        // percent.
        calculation.Sample({current, chargeCurrent, charge, capacity}, [this](int p) { modulePercent = p; });
    }

    // Discharges below 20 %, then recharges to 100 % with a poll every 30 s.
    void recharge(double capacity)
    {
        // A positive current at 19 % is a discharge below 20 %, which marks low charge as seen.
        // The next sample, with a negative current, starts the count.
        sample(4.0, StartCharge, capacity, 0.0);
        advance(30s);
        sample(-ChargeCurrent, StartCharge, capacity);
        for (int i = 1; i <= DataPoints; ++i) {
            advance(30s);
            // Charge rises by 80 / 28 per poll and reaches about 96.1 % after 27 polls, so only
            // the final 100 % sample completes the count.
            sample(-ChargeCurrent, StartCharge + i * (80.0 / (DataPoints + 1)), capacity);
        }
        advance(30s);
        sample(-0.5, 100.0, capacity);
    }

    // With a 30 s interval, a poll may come at most 33 s after the last one.
    StateOfHealthCalculation calculation{context, 30s};
    std::optional<int> modulePercent;
};

TEST_F(StateOfHealthTest, ACompletedRechargeGradesTheBatteryAndReportsItsHealth)
{
    struct Case {
        double soh;
        int modulePercent;
        int cloudPercent;
        int grade;
    };
    // 0.83 gives module 90 and cloud 83. 1.2 is capped at 100 for the module but sent as 120. 0.6
    // still grades good, while 0.55 leaves the grade at new and counts one poor result.
    for (const Case c : {Case{0.83, 90, 83, GradeGood}, Case{1.2, 100, 120, GradeGood}, Case{0.6, 60, 60, GradeGood},
                         Case{0.55, 60, 55, GradeNew}}) {
        SCOPED_TRACE(c.soh);
        // One fixture serves every case, so all shared state is cleared and the log mark moved
        // before each one.
        state = {};
        records = {};
        sent.clear();
        modulePercent.reset();
        mark = Cartivo::Test::ProgramLog::instance().mark();

        recharge(capacityFor(c.soh));
        EXPECT_EQ(modulePercent, c.modulePercent);
        EXPECT_EQ(sent, std::vector<int>{c.cloudPercent});
        EXPECT_EQ(state.grade, c.grade);
        EXPECT_EQ(records.grade, c.grade) << "written to BatterySOH";
        EXPECT_EQ(records.replaceCount, c.grade == GradeGood ? 0 : 1);
        EXPECT_FALSE(state.calculationRunning);

        const std::string log = logged();
        EXPECT_TRUE(contains(log, "-------------------- Starting State of Health Calculation\n"));
        EXPECT_TRUE(contains(log, "Battery Current: -10 (charging)\n"));
        EXPECT_TRUE(contains(log, "Charge Remaining: 19\n")) << "the start charge";
        EXPECT_TRUE(contains(log, "Charge Current: 10\n"));
        EXPECT_EQ(occurrences(log, "-------------------- State of Health Data Point\n"), std::size_t{DataPoints});
        EXPECT_TRUE(contains(log, "Cumulative Amp-sec Capacity: 8100\n")) << "10 A for 27 x 30 s";
        EXPECT_TRUE(contains(log, "-------------------- State of Health Calculation Complete\n"));
        EXPECT_TRUE(contains(log, "State of Health: " + numberText(c.soh) + "\n"));
    }
}

TEST_F(StateOfHealthTest, TwoPoorResultsInARowGradeReplaceAndAGoodOneClearsTheStreak)
{
    // A first poor result adds to replaceCount without changing the grade. A second makes it
    // Replace, and a good result then sets the count back to 0 and grades good.
    recharge(capacityFor(0.5));
    EXPECT_EQ(state.grade, GradeNew) << "the first poor result leaves the grade";
    EXPECT_EQ(records.replaceCount, 1);
    recharge(capacityFor(0.5));
    EXPECT_EQ(state.grade, GradeReplace);
    EXPECT_EQ(records.grade, GradeReplace);
    EXPECT_EQ(records.replaceCount, 2);
    recharge(capacityFor(0.9));
    EXPECT_EQ(state.grade, GradeGood);
    EXPECT_EQ(records.replaceCount, 0);
}

TEST_F(StateOfHealthTest, ALatePollAbortsTheCountAndLogsBothTimes)
{
    const double capacity = capacityFor(0.8);
    sample(4.0, 15.0, capacity, 0.0);
    advance(30s);
    sample(-ChargeCurrent, 15.0, capacity);
    ASSERT_TRUE(state.calculationRunning);
    advance(33s); // the limit itself is still accepted
    sample(-ChargeCurrent, 18.0, capacity);
    ASSERT_TRUE(state.calculationRunning);
    advance(34s); // 4 s later than the polling interval
    sample(-ChargeCurrent, 21.0, capacity);
    EXPECT_FALSE(state.calculationRunning);
    const std::string log = logged();
    EXPECT_TRUE(contains(log, "-------------------- State of Health Calculation Aborted\n"));
    EXPECT_TRUE(contains(log, "Max Acceptable Elapsed Sample Time (seconds): 33\n"));
    EXPECT_TRUE(contains(log, "Elapsed Sample Time (seconds): 34\n"));
    // The rest of the recharge counts nothing: low charge must be seen again.
    for (double charge = 25.0; charge <= 100.0; charge += 25.0) {
        advance(30s);
        sample(-ChargeCurrent, charge, capacity);
    }
    // After the abort, charges of 25, 50, 75 and 100 % arrive without a new low-charge sighting,
    // so nothing is counted or sent.
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(state.grade, GradeNew);
}

TEST_F(StateOfHealthTest, ThePollingIntervalSetsTheLimitAndOtherDischargesAbandon)
{
    calculation.SetPollingInterval(2500ms);
    // A 2.5 s interval gives a 5 s limit; the interval is set back to 30 s for the rest of the
    // test.
    EXPECT_EQ(calculation.SampleLimitSeconds(), 5);
    calculation.SetPollingInterval(30s);

    // A start needs low charge seen first.
    sample(-ChargeCurrent, 15.0, 100.0);
    EXPECT_FALSE(state.calculationRunning);
    sample(0.0, 15.0, 100.0);
    EXPECT_FALSE(state.lowChargeSeen) << "discharge needs a current above 0 A";
    sample(2.0, 20.0, 100.0);
    EXPECT_FALSE(state.lowChargeSeen) << "and a charge below 20 %";
    sample(0.5, 19.5, 100.0);
    ASSERT_TRUE(state.lowChargeSeen);
    sample(-ChargeCurrent, 15.0, 100.0);
    ASSERT_TRUE(state.calculationRunning);
    EXPECT_EQ(state.startCharge, 15.0);
    // Discharging above 1 A abandons the count without a message.
    advance(30s);
    // 1.5 A of discharge is above the 1 A bound, so the count ends without an Aborted line in the
    // log.
    sample(1.5, 30.0, 100.0);
    EXPECT_FALSE(state.calculationRunning);
    EXPECT_FALSE(contains(logged(), "Aborted"));
}

TEST_F(StateOfHealthTest, AMissingCapacityChangesNothingAndIsLoggedOnce)
{
    // Capacities 0, NaN and -5 each run two full recharges. None grades, writes, sends or reports
    // a module percent, and the message appears once over all six.
    for (const double capacity : {0.0, std::numeric_limits<double>::quiet_NaN(), -5.0}) {
        SCOPED_TRACE(capacity);
        recharge(capacity);
        recharge(capacity);
        EXPECT_EQ(state.grade, GradeNew);
        EXPECT_EQ(records.gradeWrites, 0);
        EXPECT_TRUE(sent.empty());
        EXPECT_FALSE(modulePercent.has_value());
    }
    EXPECT_EQ(occurrences(logged(), "The state of health calculation cannot complete"), 1u);
    recharge(capacityFor(0.9));
    EXPECT_EQ(state.grade, GradeGood) << "a usable capacity grades again";
}

TEST(StateOfHealthPercent, ModuleRoundsUpToTensAndCloudToNearest)
{
    struct Case {
        double soh;
        int module;
        int cloud;
    };
    // The cases fit a cloud percent rounded to the nearest whole number, and a module percent that
    // is that value rounded up to a multiple of ten, capped at 100. So 0.611 gives 61 and 70,
    // 0.601 gives 60 and 60, and 0.456 gives 46 and 50.
    for (const Case c : {Case{0.83, 90, 83}, Case{1.2, 100, 120}, Case{0.6, 60, 60}, Case{0.601, 60, 60}, Case{0.611, 70, 61},
                         Case{0.995, 100, 100}, Case{0.004, 0, 0}, Case{0.456, 50, 46}}) {
        EXPECT_EQ(StateOfHealthCalculation::ModulePercent(c.soh), c.module) << c.soh;
        EXPECT_EQ(StateOfHealthCalculation::CloudPercent(c.soh), c.cloud) << c.soh;
    }
}

// ---------------------------------------------------------------------------
// CheckBatteryReplacement (VT).

class ReplacementCheckTest : public BatteryHealthTest {
protected:
    static constexpr double Load = 30.0;
    static constexpr double OnMains = 120.0;

    void poll(double charge, double inputVoltage, double load = Load, double batteryVoltage = 12.0)
    {
        // Fields: charge in percent, load in percent, input voltage, a value logged as 4294967295,
        // and battery voltage. true marks the module as connected.
        check.Check({charge, load, inputVoltage, 0xffffffffu, batteryVoltage}, true);
    }
    // A full charge on mains, then `samples` polls on battery `step` apart,
    // losing `drop` % each, then back on mains.
    void run(int samples, std::chrono::seconds step, double drop = 2.0)
    {
        // An input voltage of 120 means mains and 0 means battery. The grade can change only on
        // the final poll back on mains.
        poll(100.0, OnMains);
        double charge = 100.0;
        for (int i = 0; i < samples; ++i) {
            advance(step);
            charge -= drop;
            poll(charge, 0.0);
        }
        advance(step);
        poll(charge, OnMains);
    }

    BatteryReplacementCheck check{context};
};

TEST_F(ReplacementCheckTest, TheGradeChangesOnlyAtMainsAfterTwentySamplesEndingAtMostSeventyPercent)
{
    struct Case {
        const char* what;
        int samples;
        std::chrono::seconds step;
        double drop;
        int grade;
        int replaceCount;
        std::size_t sends;
    };
    // 20 samples from 98 % to 60 %: the model's runtime makes ten minutes
    // per sample a good battery and one minute a poor one.
    for (const Case c : {Case{"good", 20, 600s, 2.0, GradeGood, 0, 1}, Case{"poor once", 20, 60s, 2.0, GradeNew, 1, 1},
                         Case{"nineteen samples", 19, 600s, 2.0, GradeNew, 0, 0},
                         Case{"newest above 70 %", 20, 600s, 1.0, GradeNew, 0, 0},
                         Case{"more than twenty", 30, 600s, 2.0, GradeGood, 0, 1}}) {
        SCOPED_TRACE(c.what);
        state = {};
        records = {};
        sent.clear();
        // A drop of 1 ends at 80 %, above 70 %, so there is no result. Nineteen samples are too
        // few, while thirty samples still grade.
        run(c.samples, c.step, c.drop);
        EXPECT_EQ(state.grade, c.grade);
        EXPECT_EQ(records.grade, c.grade) << "written after every check";
        EXPECT_EQ(records.replaceCount, c.replaceCount);
        EXPECT_EQ(sent.size(), c.sends);
        EXPECT_FALSE(state.fullyChargedSeen) << "reset at mains below 100 %";
        EXPECT_TRUE(state.recentSamples.empty());
    }
}

TEST_F(ReplacementCheckTest, TwoPoorRunsGradeReplaceThenTheThresholdRises)
{
    // 60 s steps mean a poor battery, so two such runs grade Replace.
    run(20, 60s);
    run(20, 60s);
    EXPECT_EQ(state.grade, GradeReplace);
    EXPECT_EQ(records.replaceCount, 2);
    // A ratio of about 0.66 passes 0.6 but not the 0.75 a battery graded 2 needs.
    run(20, 90s);
    EXPECT_EQ(state.grade, GradeReplace);
    EXPECT_EQ(records.replaceCount, 3);
    run(20, 600s);
    EXPECT_EQ(state.grade, GradeGood);
    EXPECT_EQ(records.replaceCount, 0);
}

TEST_F(ReplacementCheckTest, TheLogLinesCarryTheirNumbers)
{
    run(20, 600s);
    const std::string log = logged();
    EXPECT_TRUE(contains(log, "CBR: CheckBatteryReplacement(100, 30, 120, 4294967295, 12);\n"));
    EXPECT_TRUE(contains(log, "CBR: CheckBatteryReplacement(98, 30, 0, 4294967295, 12);\n"));
    EXPECT_TRUE(contains(log, "CBR: Beginning charge remaining averaging.\n"));
    // First ten samples 98 ... 80: (98 + 89) / 2.
    EXPECT_TRUE(contains(log, "CBR: Initial Charge Remaining Average: 93.5\n"));
    EXPECT_TRUE(contains(log, "CBR: Charge Remaining Average: 79\n"));
    EXPECT_TRUE(contains(log, "CBR: Elapsed Time: 3.16667\n")) << "19 intervals of ten minutes";
    // Load 30 %: 792 / (1.25 x 90 + 27 + 4.5^2) = 4.95775 hours.
    EXPECT_TRUE(contains(log, "CBR: Time Remaining: 3.91662\n"));
    EXPECT_TRUE(contains(log, "CBR: Expected Runtime: 4.95775 \xC3\x97 93.5% = 4.63549\n"));
    EXPECT_TRUE(contains(log, "CBR: Calculated Elapsed Time: 0.718873\n"));
    EXPECT_TRUE(contains(log, "CBR: Battery SOH %: 4.40504\n"));
    EXPECT_EQ(sent, std::vector<int>{441}) << "the ratio in percent, rounded";
}

TEST_F(ReplacementCheckTest, NothingIsMeasuredWithoutLoadAHighBatteryVoltageOrAConnection)
{
    // With load 0 on battery, no sample is taken at all.
    poll(100.0, OnMains);
    for (int i = 0; i < 20; ++i) {
        advance(600s);
        poll(98.0 - 2 * i, 0.0, 0.0);
    }
    EXPECT_TRUE(state.initialSamples.empty()) << "no load: no sample";

    // After clearing the state, a 13 V battery reading still gives samples but no result.
    state = {};
    poll(100.0, OnMains);
    for (int i = 0; i < 20; ++i) {
        advance(600s);
        poll(98.0 - 2 * i, 0.0, Load, 13.0);
    }
    EXPECT_EQ(state.lastResult, ResultNone) << "battery voltage above 12.66 V: no result";
    EXPECT_EQ(state.recentSamples.size(), 20u);

    const int writes = records.gradeWrites;
    // Not connected: the check only logs and writes the grade.
    check.Check({50.0, Load, 0.0, 5u, 12.0}, false);
    EXPECT_EQ(state.recentSamples.size(), 20u) << "not connected: nothing but the log line and the write";
    EXPECT_EQ(records.gradeWrites, writes + 1);
}

// ---------------------------------------------------------------------------
// CV rule.

TEST_F(BatteryHealthTest, TheCvRuleGradesTheModulesOwnReading)
{
    CvHealthRule rule{context};
    struct Case {
        double health;
        int grade;
        int replaceCount;
    };
    // Readings from 50 up to 100.09 grade good. Readings above that, or at 0 and below, are
    // invalid. Those between 0 and 50 grade replace and count one poor result. The grade is held
    // in state only.
    for (const Case c : {Case{75.0, GradeGood, 0}, Case{50.0, GradeGood, 0}, Case{100.09, GradeGood, 0},
                         Case{100.1, GradeInvalid, 0}, Case{0.0, GradeInvalid, 0}, Case{-1.0, GradeInvalid, 0},
                         Case{49.9, GradeReplace, 1}, Case{0.5, GradeReplace, 1}}) {
        SCOPED_TRACE(c.health);
        state.grade = GradeNew;
        records = {};
        rule.Apply(c.health);
        EXPECT_EQ(state.grade, c.grade);
        EXPECT_EQ(records.replaceCount, c.replaceCount);
        EXPECT_EQ(records.gradeWrites, 0) << "the CV grade is not written";
    }
    // NaN leaves the grade as it was, and its log line appears once for two readings.
    state.grade = GradeGood;
    rule.Apply(std::numeric_limits<double>::quiet_NaN());
    rule.Apply(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(state.grade, GradeGood) << "not a number: unchanged";
    EXPECT_EQ(occurrences(logged(), "battery health reading is not a number"), 1u);
}

// ---------------------------------------------------------------------------
// Cycle count.

TEST_F(BatteryHealthTest, FourPollsOnBatteryCountACycleAndTimeOnMainsDoesNotDelayTheNext)
{
    BatteryCycleCounter counter{context};
    records.cycles = 7;
    // Three polls on battery count nothing. The fourth in a row adds one cycle, and further polls
    // in the same stretch add none.
    for (int i = 0; i < 3; ++i)
        counter.CountPoll(1);
    EXPECT_EQ(records.cycles, 7);
    counter.CountPoll(1);
    EXPECT_EQ(records.cycles, 8);
    for (int i = 0; i < 10; ++i)
        counter.CountPoll(1);
    EXPECT_EQ(records.cycles, 8) << "one cycle per stretch on battery";

    // Polls on mains hold onBatteryCounter at 0. So the next stretch on battery counts a cycle
    // after four polls, however long the mains stretch was.
    for (int i = 0; i < 100000; ++i) // about a month on mains at 30 s polls
        counter.CountPoll(0);
    EXPECT_EQ(state.onBatteryCounter, 0) << "held at 0";
    for (int i = 0; i < 4; ++i)
        counter.CountPoll(1);
    EXPECT_EQ(records.cycles, 9);

    // TakeBatteryCycles sets both the stored cycle count and onBatteryCounter to the given value.
    counter.TakeBatteryCycles(321);
    EXPECT_EQ(records.cycles, 321);
    EXPECT_EQ(state.onBatteryCounter, 321);
    counter.TakeCycleCount(0x12345);
    EXPECT_EQ(records.cycles, 0x2345) << "low 16 bits";
}

TEST_F(BatteryHealthTest, ResetClearsTheWorkingStateButKeepsTheGradeAndCounter)
{
    state.grade = GradeReplace;
    state.onBatteryCounter = 3;
    state.fullyChargedSeen = state.lowChargeSeen = state.calculationRunning = true;
    state.initialSamples = {1, 2};
    state.recentSamples = {1, 2, 3};
    state.loadSampleCount = 4;
    state.loadAverage = 20;
    state.lastSohRatio = 0.5;
    state.chargeCounted = 99;
    state.lastResult = ResultPoor;
    // Reset clears every working field of the state but leaves grade and onBatteryCounter.
    state.Reset();
    EXPECT_FALSE(state.fullyChargedSeen || state.lowChargeSeen || state.calculationRunning);
    EXPECT_TRUE(state.initialSamples.empty() && state.recentSamples.empty());
    EXPECT_EQ(state.loadSampleCount, 0);
    EXPECT_EQ(state.loadAverage, 0.0);
    EXPECT_EQ(state.lastSohRatio, 0.0);
    EXPECT_EQ(state.chargeCounted, 0.0);
    EXPECT_EQ(state.lastResult, ResultNone);
    EXPECT_EQ(state.grade, GradeReplace);
    EXPECT_EQ(state.onBatteryCounter, 3);
}

} // namespace
