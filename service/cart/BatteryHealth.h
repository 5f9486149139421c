#pragma once
// Battery grading and cycle counting, free of devices and threads.
//
// The cart's battery is graded so that users are told when to replace it.
// The grade (published as BR, persisted as BatterySOH) is
//   3  new, or not graded since the last battery replacement;
//   1  good;
//   2  replace (two poor results in a row);
//   0  the module reported a health value that cannot be right (CV only).
// Each module family grades in one of three ways; the family's driver only
// hands its readings to the matching class below, once per power poll:
//
//   CvHealthRule::Apply(healthPercent)
//       CV modules: the module's own state-of-health percent.
//   BatteryReplacementCheck::Check(RuntimeSample, driverConnected)
//       VT modules: runtime measured on battery after a full charge against
//       a runtime model; graded at the next mains connection.
//   StateOfHealthCalculation::Sample(ChargeSample, storeModulePercent)
//       VX300CV and VX300LX modules: the charge counted in ampere-seconds
//       during a full recharge from below 20 %, against the rated capacity.
//   BatteryCycleCounter
//       CountPoll for the families the service counts (QD32, VT);
//       TakeBatteryCycles (CV) and TakeCycleCount (VX300) for modules that
//       count themselves.
//
// The classes share one BatteryHealthState (the working state: samples,
// averages, flags, the grade) and write through BatteryRecords (the settings
// store: BatterySOH, ReplaceBatteryCount, CycleCount). Time comes from the
// clock given; nothing here sleeps, locks or touches a device. A caller
// that polls from one thread and resets from another serialises the calls
// itself (BatteryHealth does).
//
// A reading the grade depends on that is not a number, or a capacity that
// leaves nothing to divide by, changes nothing: the reason is logged once
// (until a usable reading comes again) and the grade stays as it is.

#include "platform/clock/Clock.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace Cartivo::Battery {

// Grades and results.
inline constexpr int GradeInvalid = 0;
inline constexpr int GradeGood = 1;
inline constexpr int GradeReplace = 2;
inline constexpr int GradeNew = 3;
inline constexpr int ResultGood = 1;
inline constexpr int ResultPoor = 2;
inline constexpr int ResultNone = 3;

// The persisted values. Each setter stores the value and makes it last
// across restarts; a store that fails reports it itself.
class BatteryRecords {
public:
    virtual ~BatteryRecords() = default;
    // BatterySOH: the grade as last written (3 when never written).
    virtual int StoredGrade() const = 0;
    virtual void WriteGrade(int grade) = 0;
    // ReplaceBatteryCount: poor results in a row.
    virtual int ReplaceBatteryCount() const = 0;
    virtual void SetReplaceBatteryCount(int count) = 0;
    // CycleCount: the battery's charge cycles, shown as Cyc.
    virtual int CycleCount() const = 0;
    virtual void SetCycleCount(int count) = 0;
};

// BatteryRecords on the service's settings store (the settings table and
// the registry behind it).
class SettingsBatteryRecords final : public BatteryRecords {
public:
    int StoredGrade() const override;
    void WriteGrade(int grade) override;
    int ReplaceBatteryCount() const override;
    void SetReplaceBatteryCount(int count) override;
    int CycleCount() const override;
    void SetCycleCount(int count) override;
};

// The working state the three methods share.
struct BatteryHealthState {
    static constexpr std::size_t InitialSampleCount = 10;
    static constexpr std::size_t RecentSampleCount = 20;

    int grade = GradeNew;
    int lastResult = ResultNone;
    double lastSohRatio = 0.0;
    // CheckBatteryReplacement.
    bool fullyChargedSeen = false;
    std::int64_t averagingStart = 0; // seconds since 1970
    std::vector<double> initialSamples;
    double initialAverage = 0.0;
    std::deque<double> recentSamples; // oldest first
    int loadSampleCount = 0;
    double loadAverage = 0.0;
    // State-of-health calculation.
    bool lowChargeSeen = false;
    bool calculationRunning = false;
    double startCharge = 0.0;
    std::int64_t lastSampleTime = 0; // seconds since 1970
    double lastChargeCurrent = 0.0;
    double chargeCounted = 0.0; // ampere-seconds
    // Service-counted cycles: polls on battery, less polls on mains.
    int onBatteryCounter = 0;

    // Clears the flags, the load average, the last ratio, both sample lists
    // and the charge counted, and sets the last result to "none". The
    // grade, the cycle counter and the calculation's start values stay.
    void Reset();
};

// Sends the state of health (percent) to the cloud; may do nothing.
using HealthSender = std::function<void(int percent)>;

// What every method works with. All borrowed; they must outlive the methods.
struct BatteryHealthContext {
    BatteryHealthState& state;
    BatteryRecords& records;
    const Platform::Clock& clock;
    HealthSender sendHealth; // may be empty
};

// Logs a reason the first time it applies and again only after it stopped
// applying, so a module that keeps sending nonsense fills no log.
class OnceNotice {
public:
    void Report(const std::string& text);
    void Clear() { m_reported = false; }

private:
    bool m_reported = false;
};

// CV modules: 50 <= v < 100.1 gives grade 1; 0 < v < 50 gives grade 2 and
// ReplaceBatteryCount + 1; anything else grade 0. Recomputed at every poll,
// never written to BatterySOH. A value that is not a number is not graded.
class CvHealthRule {
public:
    explicit CvHealthRule(BatteryHealthContext& context) : m_context(context) {}
    void Apply(double healthPercent);

private:
    BatteryHealthContext& m_context;
    OnceNotice m_unusable;
};

// One poll's readings for BatteryReplacementCheck.
struct RuntimeSample {
    double chargeRemaining = 0; // percent
    double percentLoad = 0;     // percent
    double inputVoltage = 0;    // volts AC; above 0: on mains
    std::uint32_t timeRemaining = 0; // the module's value taken as unsigned
    double batteryVoltage = 0;  // volts DC
};

// VT modules. Every call logs "CBR: CheckBatteryReplacement(CR, PL, VIN,
// TR, VB);". On mains, a measurement of 20 samples on battery whose newest
// is at most 70 % is committed (good: grade 1; poor twice in a row: grade
// 2) and its state of health sent, then the state is reset; a full charge
// arms the next measurement. On battery after a full charge, the first 10
// samples make the initial average, then every poll keeps the 20 latest and
// compares the runtime so far with the runtime model (the "CBR:" lines).
// The grade is written to BatterySOH after every call. With the driver not
// connected only the log line and the write happen.
class BatteryReplacementCheck {
public:
    explicit BatteryReplacementCheck(BatteryHealthContext& context) : m_context(context) {}
    void Check(const RuntimeSample& sample, bool driverConnected);

    // Runtime in hours the model expects at this load average (percent).
    static double ExpectedRuntimeHours(double loadAverage);

private:
    void OnMains(const RuntimeSample& sample);
    void OnBattery(const RuntimeSample& sample);
    void Measure(const RuntimeSample& sample);

    BatteryHealthContext& m_context;
    OnceNotice m_unusable;
};

// One poll's readings for StateOfHealthCalculation.
struct ChargeSample {
    double batteryCurrent = 0;       // amperes, negative while charging
    double chargeCurrent = 0;        // amperes
    double chargeRemaining = 0;      // percent
    double totalAmpHourCapacity = 0; // the module's rated capacity, Ah
};

// VX300CV and VX300LX modules. Discharging below 20 % arms it; charging then
// starts the count; every poll adds the charge current over the time since
// the last one (a gap longer than poll interval + 3 s aborts with a log
// block; discharge above 1 A abandons the count silently); reaching 100 %
// completes it: SOH = counted Ah / ((100 - start charge) % of the rated
// capacity). SOH >= 0.6 grades 1; below, twice in a row, grades 2. The
// module gets the percent truncated, at most 100, rounded up to a multiple
// of ten (storeModulePercent); the cloud gets it rounded to nearest.
class StateOfHealthCalculation {
public:
    // pollingInterval: the USB polling interval the service started with.
    StateOfHealthCalculation(BatteryHealthContext& context, std::chrono::milliseconds pollingInterval);
    void SetPollingInterval(std::chrono::milliseconds pollingInterval);
    // Longest acceptable time between two samples, whole seconds.
    std::int64_t SampleLimitSeconds() const;

    using ModulePercentSink = std::function<void(int percent)>;
    void Sample(const ChargeSample& sample, const ModulePercentSink& storeModulePercent);

    // Module percent and cloud percent of a ratio.
    static int ModulePercent(double soh);
    static int CloudPercent(double soh);

private:
    void Complete(const ChargeSample& sample, const ModulePercentSink& storeModulePercent);
    void Step(const ChargeSample& sample);

    BatteryHealthContext& m_context;
    std::chrono::milliseconds m_pollingInterval;
    OnceNotice m_unusable;
};

// The cycle count published as Cyc (CycleCount).
class BatteryCycleCounter {
public:
    explicit BatteryCycleCounter(BatteryHealthContext& context) : m_context(context) {}
    // Families the service counts: on battery (flag 1) the counter goes up
    // and the fourth poll in a row counts a cycle; on mains (0) it goes down,
    // never below 0.
    void CountPoll(int powerSourceFlag);
    // CV: the module's battery cycle counter, taken as it is.
    void TakeBatteryCycles(int cycles);
    // VX300: the module's charge cycle count, low 16 bits.
    void TakeCycleCount(int count);

private:
    BatteryHealthContext& m_context;
};

// The number texts of the grading log lines: what a default C++ stream
// prints (six significant digits).
std::string numberText(double value);

} // namespace Cartivo::Battery
