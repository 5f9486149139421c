#pragma once
// The six-drawer, two-row ALD behind DrawerDriverAbstract.

#include "service/drawer/DrawerDriverAbstract.h"
#include "service/drawer/DrawerDriverQD31.h"

#include <memory>
#include <optional>

namespace Cartivo {
class StateProvider;
}

class QD31DrawerTranslator final : public DrawerDriverAbstract {
public:
    // drawerStatus6: the provider whose row drawer counts Connect publishes
    // and the event conversion reads (null: the process's DrawerStatus6).
    // bus and clock go to the driver (null: the process's).
    explicit QD31DrawerTranslator(DrawerStatus6Callback callback = {}, Cartivo::StateProvider* drawerStatus6 = nullptr,
                                  Cartivo::Platform::HidBus* bus = nullptr, Cartivo::Platform::Clock* clock = nullptr);
    ~QD31DrawerTranslator() override;

    // Replaces the event callback; call before Connect.
    void SetEventCallback(DrawerStatus6Callback callback) { m_callback = std::move(callback); }
    DrawerDriverQD31* Driver() { return m_driver.get(); }

    int Connect() override;
    void Reset() override;
    int IsConnected() override;
    int ClassifyDeviceChange(std::uint32_t type, const Cartivo::Platform::DeviceBroadcast* broadcast) override;
    std::string GetDrawerType() override;
    std::string GetDrawerConfig() override;
    int GetDrawerStatus() override;
    std::string GetFirmwareId() override;
    std::string GetSerialNumber() override;
    void SetDrawerAlarmMute(bool on) override;
    void SetUnlockMode(int mode) override;
    void SetLatchAutolockTimes(int single, int all, int pharmacy) override;
    int GetAllowedTimeOpen() override;
    void SetAllowedTimeOpen(int value) override;
    int GetAllowedPinAttempts() override;
    void SetAllowedPinAttempts(int count) override;
    int GetPinAttemptPeriod() override;
    void SetPinAttemptPeriod(int value) override;
    std::string GetMasterPin() override;
    void SetMasterPin(const std::string& pin) override;
    std::int64_t GetTime() override;
    void SetTime(std::int64_t t) override;
    std::vector<std::string> GetPins() override;
    void SetPins(const std::vector<std::string>& pins) override;
    void ClearAllPins() override;
    std::vector<DrawerEventRecord> GetLogRecords() override;

    // The common record of a raw event, or nullopt when the event is
    // dropped (0x52, 0x61, a fault with reasons 0x10).
    std::optional<DrawerEventRecord> Convert(const Ald::Qd31Event& event);

private:
    void OnEvent(const Ald::Qd31Event& event);
    Cartivo::StateProvider& Status();

    std::unique_ptr<DrawerDriverQD31> m_driver;
    DrawerStatus6Callback m_callback;
    Cartivo::StateProvider* m_status;
};

// The configuration byte's row counts and text.
struct Qd31Configuration {
    int row1 = 0;
    int row2 = 0;
    const char* text = "";
};
Qd31Configuration qd31Configuration(int configurationByte);
