/*
 * Dispatches each power poll to the battery helpers chosen by the module family's row, all sharing
 * one BatteryHealthState through m_context. The constructor wires the helpers to the context and
 * loads the stored grade. Update runs the family's cycle source and then its grade method;
 * BatteryReplaced resets the state and the records. Every public method holds m_mutex, so the
 * helpers and the state are only touched under the lock.
 */
#include "service/cart/BatteryGrading.h"

#include "common/log/Log.h"
#include "service/power/CartivoNorvDriver.h"

namespace Cartivo {

namespace {

// Returned for a kind without a row: no grading, and cycles counted by the service.
constexpr BatteryFamilyRule NoFamily{0, BatteryGradeMethod::None, BatteryCycleSource::CountedByService};

} // namespace

const BatteryFamilyRule& batteryFamilyRule(int kind) noexcept
{
    // Linear search that returns the first row with a matching kind.
    for (const auto& rule : BatteryFamilyRules)
        if (rule.kind == kind)
            return rule;
    return NoFamily;
}

// m_context is built from m_state and records, and the helpers declared after it take it by
// reference. This relies on the member order in the header: m_state, then m_context, then the
// helpers. The empty braces leave the health sender unset.
BatteryGrading::BatteryGrading(Battery::BatteryRecords& records, const Platform::Clock& clock,
                               std::chrono::milliseconds pollingInterval)
    : m_context{m_state, records, clock, {}},
      m_cvRule(m_context),
      m_replacementCheck(m_context),
      m_calculation(m_context, pollingInterval),
      m_cycles(m_context)
{
    m_state.grade = records.StoredGrade();
}

void BatteryGrading::SetHealthSender(Battery::HealthSender sender)
{
    std::lock_guard lock(m_mutex);
    m_context.sendHealth = std::move(sender);
}

void BatteryGrading::SetPollingInterval(std::chrono::milliseconds interval)
{
    std::lock_guard lock(m_mutex);
    m_calculation.SetPollingInterval(interval);
}

void BatteryGrading::Update(CartivoNorvDriver& driver, int kind, int powerSourceFlag)
{
    std::lock_guard lock(m_mutex);
    const BatteryFamilyRule& rule = batteryFamilyRule(kind);
    // With no module connected only the runtime check runs, with an empty sample and
    // driverConnected false. It then logs the call and rewrites the stored grade but measures
    // nothing.
    if (!driver.IsConnected()) {
        if (rule.grade == BatteryGradeMethod::ReplacementCheck)
            m_replacementCheck.Check({}, false);
        return;
    }
    switch (rule.cycles) {
    case BatteryCycleSource::CountedByService:
        m_cycles.CountPoll(powerSourceFlag);
        break;
    case BatteryCycleSource::ModuleBatteryCycles:
        m_cycles.TakeBatteryCycles(driver.GetBatteryCycles());
        break;
    case BatteryCycleSource::ModuleCycleCount:
        m_cycles.TakeCycleCount(driver.GetCycleCount());
        break;
    }
    switch (rule.grade) {
    case BatteryGradeMethod::None:
        break;
    case BatteryGradeMethod::CvHealthRule:
        m_cvRule.Apply(driver.GetBatteryHealthPercent());
        break;
    case BatteryGradeMethod::ReplacementCheck:
        m_replacementCheck.Check({driver.GetChargeRemaining(), driver.GetPercentLoad(), driver.GetInputVoltage(),
                                  static_cast<std::uint32_t>(driver.GetTimeRemaining()), driver.GetBatteryVoltage()},
                                 true);
        break;
    case BatteryGradeMethod::StateOfHealthCalculation:
        m_calculation.Sample({driver.GetBatteryCurrent(), driver.GetChargeCurrent(), driver.GetChargeRemaining(),
                              driver.GetTotalAmpHourCapacity()},
                             [&driver](int percent) { driver.SetBatteryStateOfHealth(percent); });
        break;
    }
}

int BatteryGrading::BatteryReplaced(CartivoNorvDriver* driver, int kind)
{
    std::lock_guard lock(m_mutex);
    // Reset clears the measurement in progress but not the grade, so the new grade is set
    // explicitly and written to the records at once.
    m_state.Reset();
    m_state.grade = Battery::GradeNew;
    m_context.records.WriteGrade(m_state.grade);
    if (driver && batteryFamilyRule(kind).cycles == BatteryCycleSource::ModuleBatteryCycles) {
        // The replacement is recorded even when the module cannot be told.
        try {
            driver->SetBatteryCycles(0);
        } catch (const char* error) {
            LogError(std::string("The power module's battery cycle counter was not cleared. Error: ") + error);
        } catch (const std::exception& e) {
            LogError(std::string("The power module's battery cycle counter was not cleared. Error: ") + e.what());
        }
    }
    m_context.records.SetCycleCount(0);
    m_context.records.SetReplaceBatteryCount(0);
    return 1;
}

int BatteryGrading::Grade() const
{
    std::lock_guard lock(m_mutex);
    return m_state.grade;
}

Battery::BatteryHealthState BatteryGrading::State() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

} // namespace Cartivo
