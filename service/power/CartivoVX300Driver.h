#pragma once
// The VX300CV (kind 4: vendor 0x09ae, product 0x3107; "Voltaro VX300CV",
// model "VX300CV") and VX300LX (kind 5: 0x09ae/0x3106; "Voltaro VX300LX",
// model "VX300LX") power modules. They speak feature reports as the QD32
// does, so both drivers are built on CartivoQD32Driver: every operation not
// declared here behaves as the QD32's. What differs:
//
//  - the report map: the QD32 map with the differences of Vx300ReportMap.h
//    (flags word 31, percent charge 52, time remaining 53 in minutes,
//    battery temperature 63, battery current 87 in mA; VX300CV also the
//    battery type 18 and cycle counter 19); reports the QD32 alone has are
//    read and discarded;
//  - a refused read is tried 6 times, 500 ms apart on the driver's clock,
//    each failure logged; then VX300CV throws
//    UsbHidDeviceCommunicationException and VX300LX PowerDriverError, both
//    "Failed Get Feature Report". A device that is gone ends the attempts
//    at once with UsbHidDeviceCommunicationException;
//  - Update reads their poll set and evaluates faults into codes 14 to 18
//    (14 module over-temperature, 15 overload, 16 battery over-voltage, 17
//    battery under-voltage, 18 battery excessive temperature);
//  - the battery readings the state-of-health calculation uses (battery
//    current, charge current, percent charge, rated capacity), a state of
//    health kept in memory, the serial number as a USB string.

#include "service/power/CartivoQD32Driver.h"
#include "service/power/Vx300ReportMap.h"

#include <span>

// What both families share.
class CartivoVX300Driver : public CartivoQD32Driver {
public:
    static constexpr int FeatureReadTries = 6;
    static constexpr std::chrono::milliseconds RetryPause{500};
    // Battery over-voltage (code 16) is flags word bit 5 with the battery
    // voltage inside this band, volts.
    static constexpr double OverVoltageLow = 14.0;
    static constexpr double OverVoltageHigh = 14.9;

    ~CartivoVX300Driver() override;

    // QD32 Reset, then the module's cycle counter to 0. The state of health
    // stays (it lives in memory only).
    void Reset() override;
    std::size_t RequiredFeatureReportLength() const override;

    // Report 24 with lowest/highest tracking, then 6, 9, 32, 52, 26, 63, 87,
    // 30, 50, 35, 34, 31, 166 and 55; then overTemperature, inverter mode
    // (power bit 3) and the fault status of the family's evaluation.
    void Update() override;
    double GetBatteryCurrent() override;      // report 87 / 1000, amperes
    float GetChargeRemaining() override;      // report 52
    double GetChargeLevel() override;         // report 52
    int GetBatteryTemperature() override;     // report 63
    // -1 with AC present, -2 when the load level is not above 0, else
    // report 53 (whole minutes).
    int GetTimeRemaining() override;
    const char* GetFirmwareVersion() override; // empty text
    const char* GetDeviceText() override;      // PowerDriverError "not implemented"
    bool HasSerialNumber() override;           // true
    // The USB string named by report 41.
    void GetSerialNumber(char* buffer, std::size_t length) override;
    int GetBatteryStateOfHealth() override;   // -1 until set
    void SetBatteryStateOfHealth(int percent) override;
    std::string GetCartId() override;          // empty
    void SetCartId(const std::string& text) override; // nothing

    // Fault evaluations on a status word, a flags word and the battery
    // voltage: A (first match) 14 status bit 6, 15 status bit 4, 18 flags
    // bit 7, 16 flags bit 5 with the voltage inside the over-voltage band,
    // 17 flags bit 6, else 0; B: 14 status bit 6, 15 status bit 4, 18 flags
    // bit 12, else 0.
    static int FaultEvaluationA(int statusWord, std::uint32_t flagsWord, double batteryVoltage);
    static int FaultEvaluationB(int statusWord, std::uint32_t flagsWord, double batteryVoltage);

protected:
    CartivoVX300Driver(Vx300Family family, int vendorId, int productId, std::unique_ptr<CartivoNorvLoad> load,
                       std::unique_ptr<CartivoNorvState> state, Cartivo::Platform::HidBus* bus,
                       Cartivo::Platform::Clock* clock, PowerDriverCache* cache);

    const Qd32ReportField* ReportField(std::uint8_t id) const override;
    void OnDecoded(std::uint8_t id, double value) override;
    int FeatureReadAttempts() const override { return FeatureReadTries; }
    // Logs the failure (family text), then pauses RetryPause on the clock.
    void OnFeatureReadFailed(int error, int attemptsLeft) override;
    virtual std::string RetryText(int error, int attemptsLeft) const = 0;

    // After the poll's reads: the load record's overTemperature and the
    // fault status.
    virtual bool OverTemperature() const = 0;
    virtual int EvaluateFault() = 0;

    int StatusWord() const;
    std::uint32_t FlagsWord() const;

private:
    Vx300Family m_family;
    int m_stateOfHealth = -1;
};

class CartivoVX300CVDriver final : public CartivoVX300Driver {
public:
    static constexpr int VendorId = 0x09ae;
    static constexpr int ProductId = 0x3107;

    explicit CartivoVX300CVDriver(Cartivo::Platform::HidBus* bus = nullptr, Cartivo::Platform::Clock* clock = nullptr,
                                  PowerDriverCache* cache = nullptr);

    // Reads report 18 once (no retries) and returns the battery type.
    // Throws PowerDriverError "Attempt to get feature report when not
    // connected" or "Get feature report failed".
    int GetBatteryType();
    // The type read at connection, -1 before.
    int ConnectedBatteryType() const;

    void GetBatteryModel(char* buffer, std::size_t length) override; // by type, read afresh
    double GetTotalAmpHourCapacity() override;                       // by type, read afresh
    int GetBatteryCycles() override; // types 9 and 12: report 19; else -1
    void SetBatteryCycles(int count) override; // report 19 (32-bit write); kept when written
    int GetCycleCount() override;    // report 19

protected:
    // Reads the battery type: "VX300CV battery type %1% connected"; types 1,
    // 2 and 12 are updated and connected; any other is refused ("Connected
    // battery (%1%) is not supported by this version of Cartivo") and the
    // driver reset.
    void OnConnected() override;
    [[noreturn]] void ThrowFeatureReadFailed() override;
    std::string RetryText(int error, int attemptsLeft) const override;
    bool OverTemperature() const override;
    int EvaluateFault() override;

private:
    int m_connectedType = -1;
};

class CartivoVX300LXDriver final : public CartivoVX300Driver {
public:
    static constexpr int VendorId = 0x09ae;
    static constexpr int ProductId = 0x3106;
    static constexpr double RatedCapacity = 40.0;

    explicit CartivoVX300LXDriver(Cartivo::Platform::HidBus* bus = nullptr, Cartivo::Platform::Clock* clock = nullptr,
                                  PowerDriverCache* cache = nullptr);

    void GetBatteryModel(char* buffer, std::size_t length) override; // "Valence 12RTL 40AH"
    double GetTotalAmpHourCapacity() override;                       // 40.0
    int GetBatteryCycles() override;           // -1
    void SetBatteryCycles(int count) override; // nothing
    int GetCycleCount() override;              // the stored counter, never read (0)

protected:
    // "VX300LX power module connected", then Update.
    void OnConnected() override;
    [[noreturn]] void ThrowFeatureReadFailed() override;
    std::string RetryText(int error, int attemptsLeft) const override;
    bool OverTemperature() const override;
    int EvaluateFault() override;
};

// The VX300CV battery types: model text, rated capacity (Ah), whether the
// driver connects to it and whether the module counts its cycles.
struct Vx300BatteryType {
    int type;
    const char* model;
    double capacity;
    bool accepted;
    bool countsCycles;
};
// The row of a type; any type not listed gives the "Unknown" row.
const Vx300BatteryType& vx300BatteryType(int type) noexcept;
