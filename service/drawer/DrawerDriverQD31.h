#pragma once
// The six-drawer, two-row drawer controller (vendor 0x1b14, product 0x0666):
// its commands (report id 0x00) and its events.

#include "service/drawer/AldDriver.h"
#include "service/drawer/AldProtocol.h"

#include <functional>
#include <string>
#include <vector>

class DrawerDriverQD31 final : public AldDriver {
public:
    static constexpr int VendorId = 0x1b14;
    static constexpr int ProductId = 0x0666;
    // The longest answer is a log record (an event from byte 3, its PIN
    // through byte 15); the longest command a PIN (bytes 2 to 6).
    static constexpr std::uint16_t MinInputLength = 16;
    static constexpr std::uint16_t MinOutputLength = 8;
    static constexpr std::size_t MaxPins = 100;

    // Receives every event, the 0x65 mask already expanded.
    using EventHandler = std::function<void(const Ald::Qd31Event&)>;

    explicit DrawerDriverQD31(Cartivo::Platform::HidBus* bus = nullptr, Cartivo::Platform::Clock* clock = nullptr);

    void SetEventHandler(EventHandler handler) { m_handler = std::move(handler); }

    std::uint8_t GetDrawerStatus();
    std::uint8_t GetDrawerConfiguration();
    std::string GetSerialNumber();
    std::string GetFirmwareVersion();
    std::uint16_t GetAllowedTimeOpen();
    void SetDrawerAlarmTimeout(std::uint16_t value);
    std::uint8_t GetAllowedPinAttempts();
    void SetAllowedPinAttempts(std::uint8_t count);
    std::uint16_t GetPinAttemptPeriod();
    void SetPinAttemptPeriod(std::uint16_t value);
    std::string GetMasterPin();
    void SetMasterPin(const std::string& pin);
    std::int64_t GetTime();
    void SetTime(std::int64_t t);
    void ClearAllPins();
    void SetPins(const std::vector<std::string>& pins);
    std::vector<std::string> GetPins();
    // The unit's log, each record decoded (not expanded).
    std::vector<Ald::Qd31Event> GetLogRecords();

protected:
    bool IsEventCode(std::uint8_t code) const override;
    void HandleEvent(std::span<const std::uint8_t> report) override;

private:
    std::vector<std::uint8_t> Query(std::uint8_t code, const std::string& name);
    std::string Text(std::uint8_t code, const std::string& name, std::size_t length);
    void SendValue16(std::uint8_t code, std::uint16_t value);

    EventHandler m_handler;
};
