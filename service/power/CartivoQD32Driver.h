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
//
// The VX300 families (CartivoVX300Driver.h) read feature reports the same
// way with their own map, so the report primitives and every operation they
// share are here, with protected hooks for what differs: the map
// (ReportField), the records a report fills (OnDecoded), and the retries of
// a failed read (FeatureReadAttempts, OnFeatureReadFailed,
// ThrowFeatureReadFailed).

#include "service/power/CartivoNorvDriver.h"
#include "service/power/PowerRecords.h"
#include "service/power/Qd32ReportMap.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

    // Report primitives. GetFeatureReport reads one report (with the
    // family's attempts) and decodes it into the driver (see the failures
    // above), once per poll (CartivoNorvDriver::OpenPoll); the 16- and 8-bit
    // writes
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
    // A family built on this one: its ids and its own record pair.
    CartivoQD32Driver(int vendorId, int productId, std::unique_ptr<CartivoNorvLoad> load,
                      std::unique_ptr<CartivoNorvState> state, Cartivo::Platform::HidBus* bus,
                      Cartivo::Platform::Clock* clock, PowerDriverCache* cache);

    void OnConnected() override; // Update

    // The map row of a report id, null for a report read and discarded.
    virtual const Qd32ReportField* ReportField(std::uint8_t id) const;
    // A report was decoded: fill the records it feeds (QD32: 33 the
    // charge, 30 the load).
    virtual void OnDecoded(std::uint8_t id, double value);
    // How often a refused read is tried (QD32: once); after each failure
    // OnFeatureReadFailed (error number of the failed read, attempts left);
    // after the last ThrowFeatureReadFailed (QD32: PowerDriverError "Failed
    // Get Feature Report"). A device that is gone ends the attempts at once
    // with UsbHidDeviceCommunicationException.
    virtual int FeatureReadAttempts() const { return 1; }
    virtual void OnFeatureReadFailed(int error, int attemptsLeft);
    [[noreturn]] virtual void ThrowFeatureReadFailed();
    // One read of report id, decoded on success; false when the device
    // refused it (error: its error number). Throws as above when the device
    // is gone.
    bool ReadFeatureOnce(std::uint8_t id, int& error);

    // Reads report 24 and tracks the lowest and highest input voltage.
    void ReadInputVoltage();
    // Reads report `id` afresh and returns the reading it decodes into.
    double FreshReading(std::uint8_t id, double Qd32Readings::*field);
    void ApplyCharge(double value);
    void ApplyLoad(double value);
    // Copies at most length - 1 characters and a terminating zero.
    static void CopyText(char* buffer, std::size_t length, std::string_view text);

    std::unique_ptr<CartivoNorvLoad> m_loadRecord;
    std::unique_ptr<CartivoNorvState> m_stateRecord;
    CartivoNorvLoad& m_load;
    CartivoNorvState& m_state;
    Qd32Readings m_readings;
    std::array<std::uint32_t, 256> m_raw{};
    double m_lowestInputVoltage = NoVoltage;
    double m_highestInputVoltage = NoVoltage;

private:
    bool SetFeature(std::uint8_t id, std::uint32_t value, std::size_t bytes);

    std::vector<std::uint8_t> m_featureBuffer;
    void Decode(std::uint8_t id, std::span<const std::uint8_t> report);
};
