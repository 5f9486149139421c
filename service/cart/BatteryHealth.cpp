/*
 * Implements the battery grading helpers on one shared BatteryHealthState, reached through
 * BatteryHealthContext, and persists the grade and counters through BatteryRecords. CvHealthRule
 * maps the module's health reading straight to a grade. BatteryReplacementCheck times a discharge
 * that starts at full charge against the ExpectedRuntimeHours model and grades at the next mains
 * poll. StateOfHealthCalculation counts ampere-seconds through a recharge that follows a low
 * charge and grades at 100 %. BatteryCycleCounter keeps CycleCount, and SettingsBatteryRecords
 * stores each record as a config parameter written to the registry.
 */
#include "service/cart/BatteryHealth.h"

#include "common/log/Log.h"
#include "common/settings/Settings.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>

namespace Cartivo::Battery {

namespace {

std::int64_t secondsNow(const Platform::Clock& clock)
{
    // Whole seconds since the clock's epoch, truncated; the elapsed times below are differences of
    // two such values.
    return std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
}

// One line per text, as the log blocks of the calculation are written.
void logLines(std::initializer_list<std::string> lines)
{
    for (const auto& line : lines)
        LogInfo(line);
}

std::string formatted(const char* pattern, double value)
{
    // boost::format replaces %1% in the pattern with the value, using the stream's default
    // formatting.
    return (boost::format(pattern) % value).str();
}

std::string formatted(const char* pattern, std::int64_t value)
{
    return (boost::format(pattern) % value).str();
}

int storedNumber(int index)
{
    // Each record is one config parameter read as a 32-bit integer; storeNumber sets the parameter
    // and then writes it to the registry.
    return configParameter(index).value().asInt32();
}

void storeNumber(int index, int value)
{
    ConfigParameter& setting = configParameter(index);
    setting.setLong(value);
    writeToRegistry(setting);
}

void sendHealth(const BatteryHealthContext& context, int percent)
{
    // With no sender set, the state of health goes nowhere.
    if (context.sendHealth)
        context.sendHealth(percent);
}

} // namespace

std::string numberText(double value)
{
    std::ostringstream text;
    // The classic locale keeps a dot as the decimal separator whatever the global locale is.
    // Default formatting gives six significant digits, so 12.3456789 prints as 12.3457.
    text.imbue(std::locale::classic());
    text << value;
    return text.str();
}

// ---------------------------------------------------------------------------

int SettingsBatteryRecords::StoredGrade() const
{
    return storedNumber(ConfigIndex::BatterySOH);
}

void SettingsBatteryRecords::WriteGrade(int grade)
{
    storeNumber(ConfigIndex::BatterySOH, grade);
}

int SettingsBatteryRecords::ReplaceBatteryCount() const
{
    return storedNumber(ConfigIndex::ReplaceBatteryCount);
}

void SettingsBatteryRecords::SetReplaceBatteryCount(int count)
{
    storeNumber(ConfigIndex::ReplaceBatteryCount, count);
}

int SettingsBatteryRecords::CycleCount() const
{
    return storedNumber(ConfigIndex::CycleCount);
}

void SettingsBatteryRecords::SetCycleCount(int count)
{
    storeNumber(ConfigIndex::CycleCount, count);
}

// ---------------------------------------------------------------------------

void BatteryHealthState::Reset()
{
    // Clears only the measurement in progress. grade, onBatteryCounter, startCharge,
    // lastSampleTime, lastChargeCurrent and averagingStart keep their values.
    fullyChargedSeen = false;
    lowChargeSeen = false;
    calculationRunning = false;
    loadSampleCount = 0;
    loadAverage = 0.0;
    lastSohRatio = 0.0;
    initialSamples.clear();
    initialAverage = 0.0;
    recentSamples.clear();
    chargeCounted = 0.0;
    lastResult = ResultNone;
}

void OnceNotice::Report(const std::string& text)
{
    // Only a report made while m_reported is false reaches the log; later reports are dropped.
    if (m_reported)
        return;
    m_reported = true;
    LogWarning(text);
}

// ---------------------------------------------------------------------------

void CvHealthRule::Apply(double v)
{
    // A NaN reading leaves the grade unchanged, and the warning is logged only once.
    if (std::isnan(v)) {
        m_unusable.Report("The power module's battery health reading is not a number; the battery replacement "
                          "grade stays " + std::to_string(m_context.state.grade) + ".");
        return;
    }
    m_unusable.Clear();
    // From 50 up to below 100.1 is good. Above 0 and below 50 means replace and adds one to
    // ReplaceBatteryCount. Anything else (0, negative, 100.1 or more) is invalid. For example,
    // 49.9 gives replace and 100.05 gives good.
    if (v >= 50.0 && v < 100.1) {
        m_context.state.grade = GradeGood;
    } else if (v > 0.0 && v < 50.0) {
        m_context.state.grade = GradeReplace;
        m_context.records.SetReplaceBatteryCount(m_context.records.ReplaceBatteryCount() + 1);
    } else {
        m_context.state.grade = GradeInvalid;
    }
}

// ---------------------------------------------------------------------------

double BatteryReplacementCheck::ExpectedRuntimeHours(double loadAverage)
{
    // Worked example: loadAverage 10 gives load 30 and a divisor of 7.5 + 30 + 27 + 1.5 * 1.5 =
    // 66.75, so 792 / 66.75 ≈ 11.87 hours. Zero load gives 792 / 27 ≈ 29.3 hours.
    const double load = 3.0 * loadAverage;
    return 792.0 / (0.25 * load + load + 27.0 + (0.05 * load) * (0.05 * load));
}

void BatteryReplacementCheck::Check(const RuntimeSample& sample, bool driverConnected)
{
    // Every call is logged with all its readings first, even when the driver is not connected.
    LogInfo("CBR: CheckBatteryReplacement(" + numberText(sample.chargeRemaining) + ", "
            + numberText(sample.percentLoad) + ", " + numberText(sample.inputVoltage) + ", "
            + std::to_string(sample.timeRemaining) + ", " + numberText(sample.batteryVoltage) + ");");
    if (driverConnected) {
        // Charge, load and battery voltage must be finite; the input voltage only has to be a
        // number.
        const bool usable = std::isfinite(sample.chargeRemaining) && std::isfinite(sample.percentLoad)
            && !std::isnan(sample.inputVoltage) && std::isfinite(sample.batteryVoltage);
        if (!usable) {
            m_unusable.Report("CBR: A reading of the power module is not a number; this poll is not used for the "
                              "battery replacement grade.");
        } else {
            m_unusable.Clear();
            // A positive input voltage means mains. On battery, the discharge is only followed
            // after a full charge was seen on mains.
            if (sample.inputVoltage > 0.0)
                OnMains(sample);
            else if (m_context.state.fullyChargedSeen)
                OnBattery(sample);
        }
    }
    // The grade is written on every call, connected or not, whether or not it changed.
    m_context.records.WriteGrade(m_context.state.grade);
}

void BatteryReplacementCheck::OnMains(const RuntimeSample& sample)
{
    BatteryHealthState& state = m_context.state;
    // A result counts only when the recent window is full and its newest sample is at most 70 %; a
    // shallower discharge is dropped by the Reset below.
    if (state.recentSamples.size() == BatteryHealthState::RecentSampleCount && state.recentSamples.back() <= 70.0) {
        if (state.lastResult == ResultGood) {
            m_context.records.SetReplaceBatteryCount(0);
            state.grade = GradeGood;
        } else if (state.lastResult == ResultPoor) {
            // One poor result keeps the grade. A second poor result with no good one in between
            // (count above 1) sets replace, and any good result zeroes the count.
            const int poor = m_context.records.ReplaceBatteryCount() + 1;
            m_context.records.SetReplaceBatteryCount(poor);
            if (poor > 1)
                state.grade = GradeReplace;
        }
        // The ratio goes out rounded to a whole percent, so 0.847 is sent as 85.
        sendHealth(m_context, static_cast<int>(std::lround(state.lastSohRatio * 100.0)));
    }
    // Every mains poll resets the discharge state, so a discharge interrupted by mains starts
    // over.
    state.Reset();
    // Only exactly 100 % arms the next discharge measurement and restarts averagingStart.
    if (sample.chargeRemaining == 100.0) {
        state.fullyChargedSeen = true;
        state.averagingStart = secondsNow(m_context.clock);
    }
}

void BatteryReplacementCheck::OnBattery(const RuntimeSample& sample)
{
    BatteryHealthState& state = m_context.state;
    // Polls with no positive load add no sample at all.
    if (!(sample.percentLoad > 0.0))
        return;
    // The first InitialSampleCount samples set the starting charge as the mean of their highest
    // value and their average. With the three samples 100, 98 and 96 that gives (100 + 98) / 2 =
    // 99.
    if (state.initialSamples.size() < BatteryHealthState::InitialSampleCount) {
        if (state.initialSamples.empty()) {
            // averagingStart restarts at the first discharge sample, so elapsed time is counted
            // from here rather than from the full-charge poll.
            state.averagingStart = secondsNow(m_context.clock);
            LogInfo("CBR: Beginning charge remaining averaging.");
        }
        state.initialSamples.push_back(sample.chargeRemaining);
        if (state.initialSamples.size() == BatteryHealthState::InitialSampleCount) {
            const double highest = *std::max_element(state.initialSamples.begin(), state.initialSamples.end());
            const double mean = std::accumulate(state.initialSamples.begin(), state.initialSamples.end(), 0.0)
                / static_cast<double>(state.initialSamples.size());
            state.initialAverage = (highest + mean) * 0.5;
            LogInfo("CBR: Initial Charge Remaining Average: " + numberText(state.initialAverage));
        }
        // The initial samples also seed the recent window.
        state.recentSamples.push_back(sample.chargeRemaining);
        return;
    }
    state.recentSamples.push_back(sample.chargeRemaining);
    // The window slides and keeps the newest RecentSampleCount values; Measure runs only on a full
    // window.
    while (state.recentSamples.size() > BatteryHealthState::RecentSampleCount)
        state.recentSamples.pop_front();
    if (state.recentSamples.size() == BatteryHealthState::RecentSampleCount)
        Measure(sample);
}

void BatteryReplacementCheck::Measure(const RuntimeSample& sample)
{
    BatteryHealthState& state = m_context.state;
    const double average = std::accumulate(state.recentSamples.begin(), state.recentSamples.end(), 0.0)
        / static_cast<double>(state.recentSamples.size());
    LogInfo("CBR: Charge Remaining Average: " + numberText(average));
    const double elapsedHours = static_cast<double>(secondsNow(m_context.clock) - state.averagingStart) / 3600.0;
    // Running mean of the load: with an average of 20 over 3 samples, a new load of 40 gives (40 +
    // 3 * 20) / 4 = 25.
    state.loadAverage = (sample.percentLoad + state.loadSampleCount * state.loadAverage) / (state.loadSampleCount + 1);
    ++state.loadSampleCount;
    // Without load, or with a battery voltage above 12.66, no result is taken, though the load
    // average has already moved.
    if (!(state.loadAverage > 0.0 && sample.batteryVoltage <= 12.66))
        return;
    LogInfo("CBR: Elapsed Time: " + numberText(elapsedHours));
    const double expected = ExpectedRuntimeHours(state.loadAverage);
    // Hours left at the current average charge, set against the hours expected from the starting
    // average. Their difference is how long the model says the discharge should have taken so far.
    const double timeRemaining = expected * average / 100.0;
    LogInfo("CBR: Time Remaining: " + numberText(timeRemaining));
    const double expectedFromStart = expected * state.initialAverage / 100.0;
    LogInfo("CBR: Expected Runtime: " + numberText(expected) + " \xC3\x97 " + numberText(state.initialAverage)
            + "% = " + numberText(expectedFromStart));
    const double calculatedElapsed = expectedFromStart - timeRemaining;
    LogInfo("CBR: Calculated Elapsed Time: " + numberText(calculatedElapsed));
    // When the model says no time should have passed, the result is good and no ratio is recorded.
    if (calculatedElapsed <= 0.0) {
        state.lastResult = ResultGood;
        return;
    }
    // ratio is actual hours over modelled hours: 1.5 h against 2.0 h gives 0.75. A battery already
    // graded replace needs 0.75 to pass; any other needs 0.6.
    const double ratio = elapsedHours / calculatedElapsed;
    state.lastSohRatio = ratio;
    LogInfo("CBR: Battery SOH %: " + numberText(ratio));
    const double threshold = state.grade == GradeReplace ? 0.75 : 0.6;
    state.lastResult = ratio >= threshold ? ResultGood : ResultPoor;
}

// ---------------------------------------------------------------------------

StateOfHealthCalculation::StateOfHealthCalculation(BatteryHealthContext& context,
                                                   std::chrono::milliseconds pollingInterval)
    : m_context(context), m_pollingInterval(pollingInterval)
{
}

void StateOfHealthCalculation::SetPollingInterval(std::chrono::milliseconds pollingInterval)
{
    m_pollingInterval = pollingInterval;
}

std::int64_t StateOfHealthCalculation::SampleLimitSeconds() const
{
    // Whole seconds of the polling interval plus a 3 s margin: 30 000 ms gives 33 s and 1 500 ms
    // gives 4 s.
    return static_cast<std::int64_t>(m_pollingInterval.count() / 1000) + 3;
}

int StateOfHealthCalculation::ModulePercent(double soh)
{
    // The percent is truncated, capped at 100 and then rounded up to a multiple of ten: 0.847
    // gives 84 and then 90, 0.5 gives 50, and 1.2 gives 100.
    const double truncated = std::trunc(soh * 100.0);
    const int percent = static_cast<int>(std::clamp(truncated, -1.0e6, 100.0));
    return static_cast<int>(std::ceil(percent / 10.0)) * 10;
}

int StateOfHealthCalculation::CloudPercent(double soh)
{
    // Nearest whole percent, so 0.847 gives 85.
    return static_cast<int>(std::lround(soh * 100.0));
}

void StateOfHealthCalculation::Sample(const ChargeSample& sample, const ModulePercentSink& storeModulePercent)
{
    // A NaN current or charge drops the whole poll and leaves the calculation as it stood.
    if (std::isnan(sample.batteryCurrent) || std::isnan(sample.chargeCurrent) || std::isnan(sample.chargeRemaining)) {
        m_unusable.Report("A reading of the power module is not a number; this poll is not used for the state of "
                          "health calculation.");
        return;
    }
    // At 100 % a running calculation completes first. Step then finds calculationRunning and
    // lowChargeSeen both false and the charge at 100, so none of its branches applies.
    if (m_context.state.calculationRunning && sample.chargeRemaining >= 100.0)
        Complete(sample, storeModulePercent);
    Step(sample);
}

void StateOfHealthCalculation::Complete(const ChargeSample& sample, const ModulePercentSink& storeModulePercent)
{
    BatteryHealthState& state = m_context.state;
    // The flags are cleared before the reference check, so even a failed completion ends this
    // calculation, and a new one needs another low charge.
    state.calculationRunning = false;
    state.lowChargeSeen = false;
    // Reference: the amp-hours the rated capacity says this recharge should add. A start at 15 %
    // with 100 Ah gives 85 Ah.
    const double reference = (100.0 - state.startCharge) / 100.0 * sample.totalAmpHourCapacity;
    if (!(reference > 0.0) || !std::isfinite(reference)) {
        m_unusable.Report("The state of health calculation cannot complete: the reference capacity is "
                          + numberText(reference) + " Ah (rated capacity " + numberText(sample.totalAmpHourCapacity)
                          + " Ah, start charge " + numberText(state.startCharge)
                          + " %); the battery replacement grade stays " + std::to_string(state.grade) + ".");
        return;
    }
    m_unusable.Clear();
    // Ampere-seconds become amp-hours and are divided by the reference: 61 200 As is 17 Ah, and 17
    // / 85 gives 0.2.
    const double soh = (state.chargeCounted / 3600.0) / reference;
    logLines({"-------------------- State of Health Calculation Complete",
              formatted("Reference Capacity: %1%", reference), formatted("State of Health: %1%", soh)});
    // At least 0.6 is good: it zeroes the count and always writes the grade. Below 0.6, a second
    // poor result with no good one in between sets replace and writes it.
    if (soh >= 0.6) {
        m_context.records.SetReplaceBatteryCount(0);
        state.lastResult = ResultGood;
        state.grade = GradeGood;
        m_context.records.WriteGrade(state.grade);
    } else {
        state.lastResult = ResultPoor;
        const int poor = m_context.records.ReplaceBatteryCount() + 1;
        m_context.records.SetReplaceBatteryCount(poor);
        if (poor > 1) {
            state.grade = GradeReplace;
            m_context.records.WriteGrade(state.grade);
        }
    }
    // The module gets the percent rounded up to tens, and the cloud gets the nearest percent.
    if (storeModulePercent)
        storeModulePercent(ModulePercent(soh));
    sendHealth(m_context, CloudPercent(soh));
}

void StateOfHealthCalculation::Step(const ChargeSample& sample)
{
    BatteryHealthState& state = m_context.state;
    const double current = sample.batteryCurrent;
    const double charge = sample.chargeRemaining;
    // The branch order matters. A positive current below 20 % charge arms a new calculation and
    // cancels a running one. While running, a current above 1 cancels. When idle after a low
    // charge, a negative current starts counting.
    if (current > 0.0 && charge < 20.0) {
        state.Reset();
        state.lowChargeSeen = true;
    } else if (state.calculationRunning && current > 1.0) {
        state.Reset();
    } else if (!state.calculationRunning && current < 0.0 && state.lowChargeSeen) {
        state.calculationRunning = true;
        state.startCharge = charge;
        state.lastSampleTime = secondsNow(m_context.clock);
        state.lastChargeCurrent = sample.chargeCurrent;
        logLines({"-------------------- Starting State of Health Calculation",
                  formatted("Battery Current: %1% (charging)", current), formatted("Charge Remaining: %1%", charge),
                  formatted("Charge Current: %1%", sample.chargeCurrent)});
    } else if (state.calculationRunning && current < 1.0 && charge < 100.0) {
        const std::int64_t now = secondsNow(m_context.clock);
        const std::int64_t elapsed = now - state.lastSampleTime;
        const std::int64_t limit = SampleLimitSeconds();
        // Trapezoid rule: the mean of the previous and current charge currents times the seconds
        // between polls. For example, 10 then 12 over 30 s adds 330. A gap longer than
        // SampleLimitSeconds aborts the calculation instead of counting across it.
        if (elapsed <= limit) {
            state.chargeCounted += (state.lastChargeCurrent + sample.chargeCurrent) * 0.5 * static_cast<double>(elapsed);
            logLines({"-------------------- State of Health Data Point",
                      formatted("Battery Current: %1% (charging)", current), formatted("Charge Remaining: %1%", charge),
                      formatted("Charge Current: %1%", sample.chargeCurrent),
                      formatted("Cumulative Amp-sec Capacity: %1%", state.chargeCounted)});
            state.lastSampleTime = now;
            state.lastChargeCurrent = sample.chargeCurrent;
        } else {
            state.Reset();
            logLines({"-------------------- State of Health Calculation Aborted",
                      formatted("Max Acceptable Elapsed Sample Time (seconds): %1%", limit),
                      formatted("Elapsed Sample Time (seconds): %1%", elapsed)});
        }
    }
}

// ---------------------------------------------------------------------------

void BatteryCycleCounter::CountPoll(int powerSourceFlag)
{
    BatteryHealthState& state = m_context.state;
    // A cycle is added each time the counter climbs to exactly 4. Four battery polls add one;
    // further battery polls add none until mains polls bring the counter below 4 again. Flags
    // other than 0 and 1 change nothing.
    if (powerSourceFlag == 1) {
        ++state.onBatteryCounter;
        if (state.onBatteryCounter == 4)
            m_context.records.SetCycleCount(m_context.records.CycleCount() + 1);
    } else if (powerSourceFlag == 0) {
        // Held at 0: a long time on mains must not delay the next cycle.
        state.onBatteryCounter = std::max(0, state.onBatteryCounter - 1);
    }
}

// The module's counter is taken at every poll; the store is written only
// when it moved.
void BatteryCycleCounter::TakeBatteryCycles(int cycles)
{
    m_context.state.onBatteryCounter = cycles;
    if (m_context.records.CycleCount() != cycles)
        m_context.records.SetCycleCount(cycles);
}

void BatteryCycleCounter::TakeCycleCount(int count)
{
    // Only the low 16 bits are kept, so 0x1002A is stored as 42.
    if (m_context.records.CycleCount() != (count & 0xffff))
        m_context.records.SetCycleCount(count & 0xffff);
}

} // namespace Cartivo::Battery
