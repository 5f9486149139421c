#pragma once
// The battery step of every power poll: picks the grading method and the
// cycle count of the module's family, reads the driver for that method's
// readings and hands them over (BatteryHealth.h has the methods). Also the
// battery replacement (control code 131).
//
// Which family does what is one table (BatteryFamilyRules, by power module
// kind). A new family's driver needs nothing here beyond its row: the
// getters its method reads must give the module's values.
//
// Threads: the power thread polls, the control handler resets; every
// operation takes the object's lock, so a reset never lands in the middle
// of a poll.

#include "service/cart/BatteryHealth.h"

#include <array>
#include <chrono>
#include <mutex>

class CartivoNorvDriver;

namespace Cartivo {

enum class BatteryGradeMethod {
    None,                   // the grade stays as stored
    CvHealthRule,           // the module's state-of-health reading
    ReplacementCheck,       // runtime against the runtime model (CheckBatteryReplacement)
    StateOfHealthCalculation, // ampere-seconds during a recharge
};

enum class BatteryCycleSource {
    CountedByService, // polls on battery
    ModuleBatteryCycles, // GetBatteryCycles
    ModuleCycleCount,    // GetCycleCount, low 16 bits
};

struct BatteryFamilyRule {
    int kind;
    BatteryGradeMethod grade;
    BatteryCycleSource cycles;
};

// By power module kind (PowerModules.h); a kind not listed is counted by the
// service and not graded.
inline constexpr std::array<BatteryFamilyRule, 5> BatteryFamilyRules{{
    {1, BatteryGradeMethod::ReplacementCheck, BatteryCycleSource::CountedByService},        // VT
    {2, BatteryGradeMethod::CvHealthRule, BatteryCycleSource::ModuleBatteryCycles},          // CV
    {3, BatteryGradeMethod::None, BatteryCycleSource::CountedByService},                     // QD32
    {4, BatteryGradeMethod::StateOfHealthCalculation, BatteryCycleSource::ModuleCycleCount}, // VX300CV
    {5, BatteryGradeMethod::StateOfHealthCalculation, BatteryCycleSource::ModuleCycleCount}, // VX300LX
}};

const BatteryFamilyRule& batteryFamilyRule(int kind) noexcept;

class BatteryGrading {
public:
    // records and clock are borrowed and must outlive the object. The grade
    // starts from the stored one.
    BatteryGrading(Battery::BatteryRecords& records, const Platform::Clock& clock,
                   std::chrono::milliseconds pollingInterval = std::chrono::seconds(30));

    // Where a completed state of health goes (the cloud); empty: nowhere.
    void SetHealthSender(Battery::HealthSender sender);
    // The USB polling interval the service started with (sample gap limit).
    void SetPollingInterval(std::chrono::milliseconds interval);

    // The step of one poll for the module of `kind`, after the driver's
    // Update: cycle count, then the family's grade. With the driver not
    // connected nothing is read (the runtime check still logs its line and
    // writes the grade). The driver's exceptions pass through.
    void Update(CartivoNorvDriver& driver, int kind, int powerSourceFlag);

    // The battery was replaced: reset, grade 3 written, the module's battery
    // cycle counter cleared where the family keeps one (driver may be null),
    // CycleCount and ReplaceBatteryCount 0. Returns 1.
    int BatteryReplaced(CartivoNorvDriver* driver, int kind);

    int Grade() const;
    Battery::BatteryHealthState State() const;

private:
    mutable std::mutex m_mutex;
    Battery::BatteryHealthState m_state;
    Battery::BatteryHealthContext m_context;
    Battery::CvHealthRule m_cvRule;
    Battery::BatteryReplacementCheck m_replacementCheck;
    Battery::StateOfHealthCalculation m_calculation;
    Battery::BatteryCycleCounter m_cycles;
};

} // namespace Cartivo
