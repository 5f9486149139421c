#pragma once
// The service's cart logic: the one object between the device drivers and
// the state providers. It fills the CartConfiguration provider with the
// identity of the PC, the power module and the drawer controller, refreshes
// the Power provider from the power driver, and tells the service which
// device a USB notification concerns. It is the service host's CartLogic.
//
// Built now: the power module side, the battery grading (BatteryGrading.h)
// and the drawer side: which drawer translator is the current drawer
// controller (ALD), drawer events into the DrawerEvent and drawer-status
// providers (and on to the service's adapters through the listener), and the
// forwarders that hand settings, the master PIN, the PIN list and the clock
// to the ALD, each logging a device error instead of passing it on
// (NorvPerformanceDrawers.cpp).
//
// Threads: UpdatePowerProvider runs on the power monitoring thread under the
// service's power lock; UpdateCartConfigProvider runs on several threads and
// is serialised here; the drivers serialise their own operations. Drawer
// events arrive on the ALD's reader thread and are serialised here. Providers
// carry no lock: a provider is written only through these operations.

#include "service/cart/BatteryGrading.h"
#include "service/components/ServiceComponents.h"
#include "service/drawer/DrawerDriverAbstract.h"
#include "service/power/PowerModules.h"

#include "common/state/Parameter.h"
#include "common/state/StateProvider.h"
#include "platform/clock/Clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class QD31DrawerTranslator;
class QD33DrawerTranslator;

namespace Cartivo {

// One Power parameter's value as ReadPowerParameter gives it: a whole
// number (time stamps, counts, flags, codes), a floating value or a text.
using PowerReading = std::variant<std::int64_t, double, std::string>;

// Stores the reading into the parameter with the setter of the parameter's
// kind (a number into a text parameter becomes its decimal text). Throws
// std::invalid_argument for a text into a number parameter.
void StorePowerReading(Parameter& parameter, const PowerReading& reading);

class NorvPerformance final : public Service::CartLogic {
public:
    using AldEventListener = Cartivo::AldEventListener;

    // The process-wide instance on the process-wide module selection and the
    // system clock; created on first use, never destroyed.
    static NorvPerformance& GetInstance();

    // modules, clock and the translators are borrowed and must outlive the
    // object (null translator: that family is never looked for). Installs its
    // drawer event entries as the translators' callbacks. Reads the battery
    // replacement grade from the BatterySOH setting (3 when unset).
    explicit NorvPerformance(PowerModules& modules, Platform::Clock& clock = Platform::Clock::system(),
                             QD31DrawerTranslator* sixDrawer = nullptr, QD33DrawerTranslator* fifteenDrawer = nullptr);
    ~NorvPerformance() override;
    NorvPerformance(const NorvPerformance&) = delete;
    NorvPerformance& operator=(const NorvPerformance&) = delete;

    // Machine name, user name, machine SID; the drawer controller's identity
    // (or "Not Connected" and empty texts); the power module's identity when
    // its driver is connected (or "Not Connected" values); last the power
    // module type from detection ("none" without a module). Logs which
    // drivers it found connected. A power module that fails while its
    // identity is read is logged as an error; the values not read keep
    // what they held.
    void UpdateCartConfigProvider(StateProvider& cartConfiguration);
    // The power-module update (driver Update, charge current and power
    // source, then the battery health step), then every Power parameter from
    // ReadPowerParameter. A plain-text exception is logged as an error,
    // UsbHidDeviceCommunicationException is passed on, anything else is
    // dropped; the parameters not reached keep their values.
    void UpdatePowerProvider(StateProvider& power);
    // The value of Power parameter index (0 to 18) from the current driver:
    // neutral values (0, 0.0, empty) without a connected driver, except the
    // time stamp, the UTC offset, the replacement grade and the cycle count.
    // Throws std::out_of_range for another index; the driver's exceptions
    // pass through.
    PowerReading ReadPowerParameter(int index);
    // Dates the Power provider with the current time: TSTMP and TOFFS as a
    // poll writes them, nothing else. Used when the provider is reset to its
    // not-connected values, so that what is published and written to the
    // history says when the module was found gone.
    void StampPowerProvider(StateProvider& power);

    // (1, kind) when the power driver claims the notification (without a
    // power driver a removal notice that comes after a failed read already
    // disconnected the module changes nothing more); else (2, kind) when the
    // six-drawer translator claims it, (3, kind) the fifteen-drawer one;
    // (0, 7) when nothing does.
    Service::DeviceRoute RouteDeviceChange(const Platform::DeviceNotification& notification) override;

    // The NetBIOS computer name, read once and cached. False (empty name)
    // when it cannot be read; logged as an error.
    bool ReadMachineName(std::string& name);
    // The machine's SID-form identifier, read once and cached; stable across
    // restarts. False (empty) when it cannot be had; logged as an error.
    bool GetComputerSID(std::string& sid);
    // The account the service runs under.
    std::string ReadUserName();

    // The power driver as last refreshed (null: none), refreshing it, and
    // forgetting it (power module disconnected).
    CartivoNorvDriver* PowerDriver() const { return m_powerDriver.load(); }
    CartivoNorvDriver* RefreshPowerDriver();
    void ClearPowerDriver() { m_powerDriver.store(nullptr); }
    PowerModules& Modules() { return m_modules; }

    int BatteryReplacementGrade() const { return m_battery.Grade(); }
    BatteryGrading& Battery() { return m_battery; }
    float ChargeCurrent() const { return m_chargeCurrent.load(); }
    int PowerSourceFlag() const { return m_powerSource.load(); }
    std::chrono::milliseconds PollingInterval() const { return std::chrono::milliseconds(m_pollingIntervalMs.load()); }
    AldEventListener* Listener() const { return m_listener.load(); }

    // Service::CartLogic.
    bool SelectPowerDriver() override;
    bool ConnectPowerDriver() override;
    void SetPowerPollInterval(std::chrono::milliseconds interval) override;
    void UpdateCartConfigProvider() override;
    bool ConnectAld() override;
    void ApplyDrawerSettings() override;
    void ReleaseAld() override;
    // Resets the battery grading (grade 3, cycle counts 0); 1.
    int BatteryReplaced() override;
    void SetBatteryHealthSender(Service::BatteryHealthSender* sender) override;
    void SyncAldClock() override;
    void SetAldEventListener(AldEventListener* listener) override;

    // --- Drawer controller -------------------------------------------------
    // The current ALD (null: none).
    DrawerDriverAbstract* CurrentAld() const { return m_currentAld.load(); }
    // The fifteen-drawer rows into DrawerCountRow1..5 of DrawerStatus15.
    void PublishDrawerRows();
    // The translators' event entries (on the ALD's reader thread).
    void OnDrawerStatus6Event(const DrawerEventRecord& record, const DrawerStatus6Record& status);
    void OnDrawerStatus15Event(const DrawerEventRecord& record, const DrawerStatus15Record& status);
    // Fills the DrawerEvent provider from the record. Throws
    // std::runtime_error when provider is not the DrawerEvent type.
    void UpdateDrawerEventProvider(StateProvider& provider, const DrawerEventRecord& record);

    // Forwarders to the current ALD: nothing without one; a device error is
    // logged with the operation's prefix and goes no further.
    void SetAldTime(std::int64_t secondsSince1970);
    void SetDrawerAlarmMute(bool on);
    void SetUnlockAllDrawers(bool on);
    void SetAutolockTimeouts(int single, int all, int pharmacy);
    void SetAllowedTimeOpen(int value);
    void SetAllowedPinAttempts(int count);
    void SetPinAttemptPeriod(int value);
    std::string GetMasterPin();
    void SetMasterPin(const std::string& pin);
    // The PIN list to a current, connected ALD (else dropped). Device errors
    // pass on to the caller (the PIN request work logs them).
    void SetPins(const std::vector<std::string>& pins);

    // The cloud's drawer settings (Configuration provider), when the last
    // configuration exchange succeeded; the master PIN is kept to an accepted
    // one (AldAcceptedMasterPins, else AldDefaultMasterPin is set).
    void ApplyCloudDrawerSettings();
    // The registry's drawer settings, through the Configuration provider.
    void ApplyRegistryDrawerSettings();

private:
    // The first steps of every poll on `driver` (null: none); returns it.
    CartivoNorvDriver* UpdatePowerModule(CartivoNorvDriver* driver);
    // Battery grading and cycle counting of the driver's family.
    void UpdateBatteryHealth(CartivoNorvDriver& driver);
    // The kind (1 to 5) of a driver of the module selection, 0 for none.
    int KindOf(const CartivoNorvDriver* driver) const;
    PowerReading ReadPowerParameterFrom(CartivoNorvDriver* driver, int index);
    void ClearAldConfig(StateProvider& cartConfiguration);
    void ReadAldConfig(DrawerDriverAbstract& ald, StateProvider& cartConfiguration);
    void NotifyDrawerEvent(StateProvider& drawerStatus);
    // Runs op on the current ALD; a UsbHidError is logged after prefix.
    template <typename Op>
    void Forward(const char* prefix, Op&& op, bool needConnected = false);

    PowerModules& m_modules;
    Platform::Clock& m_clock;
    std::atomic<CartivoNorvDriver*> m_powerDriver{nullptr};
    std::atomic<float> m_chargeCurrent{0.0f};
    std::atomic<int> m_powerSource{0};
    std::atomic<std::int64_t> m_pollingIntervalMs{30000};
    std::atomic<AldEventListener*> m_listener{nullptr};
    QD31DrawerTranslator* m_sixDrawer;
    QD33DrawerTranslator* m_fifteenDrawer;
    std::atomic<DrawerDriverAbstract*> m_currentAld{nullptr};
    std::mutex m_drawerEventMutex;

    std::mutex m_identityMutex;
    std::optional<std::string> m_machineName;
    std::optional<std::string> m_computerSid;
    std::mutex m_configMutex;
    Battery::SettingsBatteryRecords m_batteryRecords;
    BatteryGrading m_battery;
    std::atomic<Service::BatteryHealthSender*> m_healthSender{nullptr};
};

} // namespace Cartivo
