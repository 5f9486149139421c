#pragma once
// The QD32 power module (kind 3: vendor 0x09ae, product 0x3105; "Voltaro
// QD32", model "qd32"). It speaks feature reports only: every value is one
// feature report (Qd32ReportMap.h), read and written on the device; there is
// no command channel and no input reader.
//
// Failures: a read while not connected throws PowerDriverError "Attempt Get
// feature report when not connected"; a read the device refuses throws
// PowerDriverError "Failed Get Feature Report", and when the device is gone
// (unplugged, bus lost) UsbHidDeviceCommunicationException with the same
// text, so the monitoring thread disconnects and reconnects the module. A
// report too short for its value is logged and fails like a refused read.
// A device that declares feature reports too short for the map is refused
// when it is connected. Nothing is retried. Every operation runs under the
// driver's lock.

#include "service/power/CartivoNorvDriver.h"
#include "service/power/PowerRecords.h"
#include "service/power/Qd32ReportMap.h"

#include <array>
#include <cstdint>
#include <string>

class CartivoQD32Driver : public CartivoNorvDriver {
public:
    static constexpr int VendorId = 0x09ae;
    static constexpr int ProductId = 0x3105;
    static constexpr int CartIdLength = 240;
    // The lowest and highest input voltage before a value was seen.
    static constexpr double NoVoltage = -9999.9;

    // See CartivoNorvDriver for the borrowed arguments.
    explicit CartivoQD32Driver(Cartivo::Platform::HidBus* bus = nullptr, Cartivo::Platform::Clock* clock = nullptr,
                               PowerDriverCache* cache = nullptr);
    ~CartivoQD32Driver() override;

    // Base Reset and selection cleared; records reset; input and battery
    // voltage, temperature, unit id and battery cycles to 0; lowest and
    // highest input voltage to NoVoltage.
    void Reset() override;
    std::size_t RequiredFeatureReportLength() const override;

    // The poll: report 24 (with lowest/highest tracking), 6, 9, 32, 33, 26,
    // 30, 50, 35, 34, 166, 55; then overTemperature (status bit 6), inverter
    // mode (power bit 3) and fault status (2 over-temperature, else 5
    // overload, else 0). A failed read throws at once; what was read stays.
    void Update() override;
    void ResetVoltageMinMax() override;
    double GetBatteryCurrent() override;         // -1.0
    double GetInputVoltage() override;           // report 24
    double GetBatteryVoltage() override;         // report 32
    int GetSystemStatus() override;              // reads 34; fault status of the last Update
    int GetPowerSource() override;               // reads 166; inverter mode of the last Update
    double GetVinMin() override;                 // report 167
    double GetVinMax() override;                 // report 168
    float GetChargeRemaining() override;         // report 33
    double GetSystemTemperature(int celsius) override; // report 26
    int GetBatteryTemperature() override;        // 0
    int GetTimeRemaining() override;             // report 53
    int IsAcPresent() override;                  // report 35, bit 4
    float GetPercentLoad() override;             // report 30
    double GetChargeLevel() override;            // report 33
    double GetChargeCurrent() override;          // report 143
    int GetLowVoltage() override;                // throws the plain text NotImplemented
    int GetOverCurrent() override;               // 1 when GetSystemStatus is 5
    int GetOverTemperature() override;           // report 34, bit 6

    double GetBatteryHealthPercent() override;   // -1.0
    void GetBatteryModel(char* buffer, std::size_t length) override; // "Not Implemented"
    int GetBatteryStateOfHealth() override;      // -1
    void SetBatteryStateOfHealth(int percent) override; // nothing
    int GetBatteryCycles() override;             // report 62, 16-bit counter
    void SetBatteryCycles(int count) override;   // report 62 (32-bit write); kept when written
    double GetTotalAmpHourCapacity() override;   // NotImplementedError
    int GetCycleCount() override;                // report 62

    int GetMaxDataLength(int dataType) override; // 240 for type 1
    int GetUnitId() override;                    // report 160
    void SetUnitId(int id) override;             // report 160; kept when written
    const char* GetFirmwareVersion() override;   // report 194, "0001025" style
    const char* GetProtocolVersion() override;   // report 108, "0105" style
    const char* GetDeviceText() override;        // USB string named by report 41
    bool HasSerialNumber() override;             // false
    void GetSerialNumber(char* buffer, std::size_t length) override; // NotImplementedError
    // The four USB strings named by reports 36 to 39, in order.
    std::string GetCartId() override;
    // Longer than 240 characters: PowerDriverError "Cart ID is too long.
    // Max length = 240", nothing written. Else the text padded with blanks
    // to 240 goes out in 60 chunks of 4 characters (report 60 ← chunk
    // index, report 61 ← the characters), then report 60 ← 60. The chunk
    // write throws when not connected; the index writes are not checked.
    void SetCartId(const std::string& text) override;

    void SendTimedCommand() override;            // report 23 ← 10
    void WriteNvr(const std::string& text) override;  // throws the plain text NotImplemented
    void ShutdownAfterDelay(int delay) override;      // throws the plain text NotImplemented
    // Report 21 ← 0xffff; throws the plain text "Set Pre-Delay failed" when
    // that is not written.
    void CancelShutdown() override;
    // SetShutdownDelay(delay), then report 97 ← delay + wakeupDelay.
    void ShutdownAndWakeup(int delay, int wakeupDelay) override;
    void SetShutdownDelay(int seconds) override; // report 21

    bool SendCommand(std::span<const std::uint8_t> command) override; // false: no command channel
    int HandleResponse(std::span<const std::uint8_t> response) override; // 0

    // Report primitives. GetFeatureReport reads one report and decodes it
    // into the driver (see the failures above); the 16- and 8-bit writes
    // return false when not connected, the 32-bit write throws
    // PowerDriverError "Attempting to set feature report while not connected".
    using USBHidDriver::GetFeatureReport;
    bool GetFeatureReport(std::uint8_t id);
    bool SetFeatureReport16(std::uint8_t id, std::uint16_t value);
    bool SetFeatureReport8(std::uint8_t id, std::uint8_t value);
    bool SetFeatureReport32(std::uint8_t id, std::uint32_t value);

    // What the driver holds now, for tests and diagnostics.
    Qd32Readings Readings() const;
    std::uint32_t RawReport(std::uint8_t id) const;
    double LowestInputVoltage() const;
    double HighestInputVoltage() const;
    const CartivoNorvLoad& LoadRecord() const { return m_load; }
    const CartivoNorvState& StateRecord() const { return m_state; }

protected:
    void OnConnected() override; // Update

private:
    // Reads report `id` afresh and returns the reading it decodes into.
    double FreshReading(std::uint8_t id, double Qd32Readings::*field);
    bool SetFeature(std::uint8_t id, std::uint32_t value, std::size_t bytes);
    void Decode(std::uint8_t id, std::span<const std::uint8_t> report);
    void ApplyCharge(double value);
    void ApplyLoad(double value);

    CartivoQD32Load m_load;
    CartivoQD32State m_state;
    Qd32Readings m_readings;
    std::array<std::uint32_t, 256> m_raw{};
    double m_lowestInputVoltage = NoVoltage;
    double m_highestInputVoltage = NoVoltage;
};
