#pragma once
// The fifteen-drawer, five-row ALD behind DrawerDriverAbstract, with the
// authorisation state that ties a drawer opening to the PIN that unlocked it.

#include "service/drawer/DrawerDriverAbstract.h"
#include "service/drawer/DrawerDriverQD33.h"

#include <array>
#include <memory>
#include <optional>

class QD33DrawerTranslator final : public DrawerDriverAbstract {
public:
    static constexpr std::size_t MaxPins = 1000;

    explicit QD33DrawerTranslator(DrawerStatus15Callback callback = {}, Cartivo::Platform::HidBus* bus = nullptr,
                                  Cartivo::Platform::Clock* clock = nullptr);
    ~QD33DrawerTranslator() override;

    void SetEventCallback(DrawerStatus15Callback callback) { m_callback = std::move(callback); }
    DrawerDriverQD33* Driver() { return m_driver.get(); }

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

    // The five row status records (empty without a driver).
    std::vector<Ald::Qd33RowStatus> ReadDrawerRows();

    // The common record of a raw event (nullopt: no record), updating the
    // authorisation state. Runs on the reader thread only.
    std::optional<DrawerEventRecord> Convert(const Ald::Qd33Event& event);

private:
    void OnEvent(const Ald::Qd33Event& event);

    std::unique_ptr<DrawerDriverQD33> m_driver;
    DrawerStatus15Callback m_callback;
    int m_lastAuthorisation = 0;
    std::string m_lastPin;
    bool m_latchUnlocked = false;
    bool m_latchLocked = false;
};

// The autolock code of a period in the order single, all, pharmacy: the
// period in BCD for 6, 10, 15, 20 and 30, else 0x04.
std::uint8_t qd33AutolockCode(int period);
