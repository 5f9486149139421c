#pragma once
// The fifteen-drawer, five-row drawer controller (vendor 0x2047, product
// 0x0971): its commands (report id 0x3f) and its events.

#include "service/drawer/AldDriver.h"
#include "service/drawer/AldProtocol.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

class DrawerDriverQD33 final : public AldDriver {
public:
    static constexpr int VendorId = 0x2047;
    static constexpr int ProductId = 0x0971;
    // The longest command (15 packed PINs or 30 slot pairs after 4 header
    // bytes) and the longest event (PIN entry, bytes 0 to 15).
    static constexpr std::uint16_t MinOutputLength = 64;
    static constexpr std::uint16_t MinInputLength = 16;
    static constexpr std::size_t PinsPerAppend = 15;
    static constexpr std::size_t PinsPerDelete = 30;

    using EventHandler = std::function<void(const Ald::Qd33Event&)>;

    // bus and clock as USBHidDriver's (null: the process's).
    explicit DrawerDriverQD33(Cartivo::Platform::HidBus* bus = nullptr, Cartivo::Platform::Clock* clock = nullptr);

    // Installed once before Connect (the translator does it).
    void SetEventHandler(EventHandler handler) { m_handler = std::move(handler); }

    std::array<Ald::Qd33RowStatus, 5> GetDrawerStatus();
    std::uint64_t GetSerialNumber();
    std::uint16_t GetFirmwareVersion();
    std::uint16_t GetAllowedTimeOpen();
    void SetDrawerAlarmTimeout(std::uint8_t value);
    std::uint8_t SetDrawerAlarmMute(bool on);
    std::string GetMasterPin();
    void SetMasterPin(const std::string& pin);
    std::int64_t GetTime();
    void SetTime(std::int64_t t);
    void ClearAllPins();
    void AppendPins(const std::vector<std::string>& pins);
    void DeletePins(const std::vector<Ald::Qd33PinRecord>& records);
    std::uint16_t GetPinCount();
    void InitPinIterator();
    // One packet: its records and whether it was the last.
    std::vector<Ald::Qd33PinRecord> GetNextPins(bool& last);
    std::vector<Ald::Qd33PinRecord> GetAllPins();
    bool SetUnlockMode(std::uint8_t mode);
    bool SetLatchAutolockTimes(std::uint8_t a, std::uint8_t b, std::uint8_t c);

protected:
    bool IsEventCode(std::uint8_t code) const override;
    void HandleEvent(std::span<const std::uint8_t> report) override;

private:
    std::vector<std::uint8_t> Query(std::uint8_t code, int timeoutMs, const std::string& name);

    EventHandler m_handler;
};
