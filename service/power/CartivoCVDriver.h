#pragma once
// The CV power module (kind 2: vendor 0x1b14, product 0x07d7; "CVPower",
// model "qd22"). It presents numbered registers in two pages, 0x84 and 0x85,
// over the command channel of CartivoNorvDriver: each exchange writes
//   00 NODATA PAGE CODE INDEX [data...]
// and reads one answer
//   id STATUS PAGE CODE INDEX value...
// whose value travels as ASCII digits (decimal ddd.d, four-digit integer,
// time as minutes and seconds, or text). Status 3 carries nothing.
//
// Failures: the builders swallow everything (a caller sees a failure only as
// a register keeping its value). An answer shorter than its register's
// layout, or a number that is not digits, is logged and fails its exchange;
// the exchange reconnects once (without nesting) and, when that does not
// help, the driver ends reset and Update throws
// UsbHidDeviceCommunicationException. Every operation runs under the
// driver's lock.

#include "service/power/CartivoNorvDriver.h"
#include "service/power/PowerRecords.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

class CartivoCVDriver : public CartivoNorvDriver {
public:
    static constexpr int VendorId = 0x1b14;
    static constexpr int ProductId = 0x07d7;
    static constexpr std::uint8_t Page84 = 0x84;
    static constexpr std::uint8_t Page85 = 0x85;
    static constexpr std::size_t CartIdLength = 256;
    static constexpr std::size_t FirmwareLength = 13;
    // Frame buffers are this long; the device's report length cuts them.
    static constexpr std::size_t FrameLength = 128;

    // See CartivoNorvDriver for the borrowed arguments.
    explicit CartivoCVDriver(Cartivo::Platform::HidBus* bus = nullptr, Cartivo::Platform::Clock* clock = nullptr,
                             PowerDriverCache* cache = nullptr);
    ~CartivoCVDriver() override;

    // Whether page accepts register code.
    static bool Accepts(std::uint8_t page, std::uint8_t code);
    // The frames of one command: one, or five for the cart id block
    // (page 0x84, code 25, with data); none for a code the page does not
    // accept. data null: the command carries no data.
    static std::vector<std::vector<std::uint8_t>> BuildCommand(std::uint8_t page, std::uint8_t code,
                                                               const std::uint8_t* data, std::size_t length);
    // Build and send (each frame with SendCommand). Nothing when not
    // connected or the code is not accepted; every exception swallowed.
    void SendCommand84(std::uint8_t code, const std::uint8_t* data = nullptr, std::size_t length = 0);
    void SendCommand85(std::uint8_t code, const std::uint8_t* data = nullptr, std::size_t length = 0);

    // Base Reset and selection cleared, both records reset; input and
    // battery voltage, temperature, battery cycles and firmware text to 0.
    void Reset() override;

    // Registers 0x84/53, 0x85/102, 0x84/54, then UpdateFaultStatus. Throws
    // UsbHidDeviceCommunicationException when an exchange failed and the
    // module could not be reconnected.
    void Update() override;
    // Reads the alarm registers and sets the fault status: 2 over-
    // temperature, 4 charger fault, 5 overload, 6 inverter fault, 7 battery
    // status fault, 8 BBC not connected, 9 BBC fault (the last alarm read
    // wins), else 0, or -1 when register 118 is absent.
    void UpdateFaultStatus();
    // The lowest and highest input voltage start over (both 0).
    void ResetVoltageMinMax() override;
    double GetBatteryCurrent() override;         // 0x85/98
    // 0x84/48; tracks the highest and lowest non-zero reading (whole volts)
    // and sets the inverter mode when the reading is 0.
    double GetInputVoltage() override;
    double GetBatteryVoltage() override;         // 0x85/108
    int GetSystemStatus() override;              // fault status (no command)
    int GetPowerSource() override;               // inverter mode (no command)
    double GetVinMin() override;                 // lowest input voltage seen, 0 before one
    double GetVinMax() override;                 // highest input voltage seen
    float GetChargeRemaining() override;         // percent capacity
    double GetSystemTemperature(int celsius) override; // 0x84/54
    int GetBatteryTemperature() override;        // 0
    int GetTimeRemaining() override;             // -1 on AC, -2 without load, else 0x85/104
    int IsAcPresent() override;                  // GetInputVoltage() > 0
    float GetPercentLoad() override;             // 0x84/53
    double GetChargeLevel() override;            // 0x85/102
    double GetChargeCurrent() override;          // GetBatteryCurrent
    int GetLowVoltage() override;                // throws the plain text NotImplemented
    int GetOverCurrent() override;               // throws the plain text NotImplemented
    int GetOverTemperature() override;           // load record's flag (never set: 0)

    double GetBatteryHealthPercent() override;   // 0x85/101
    void GetBatteryModel(char* buffer, std::size_t length) override; // "Not Implemented"
    int GetBatteryStateOfHealth() override;      // -1
    void SetBatteryStateOfHealth(int percent) override; // nothing
    int GetBatteryCycles() override;             // 0x85/107
    // Writes 0x85/107 in the module's ddd.d form without the point (5 gives
    // "0050"); 1000 or more, or below 0, gives four zero bytes.
    void SetBatteryCycles(int count) override;
    double GetTotalAmpHourCapacity() override;   // NotImplementedError
    int GetCycleCount() override;                // NotImplementedError

    int GetMaxDataLength(int dataType) override; // 256 for type 1
    int GetUnitId() override;                    // 0
    void SetUnitId(int id) override;             // nothing
    const char* GetFirmwareVersion() override;   // 0x84/252
    const char* GetProtocolVersion() override;   // throws the plain text NotImplemented
    const char* GetDeviceText() override;        // 255 blanks
    bool HasSerialNumber() override;             // false
    void GetSerialNumber(char* buffer, std::size_t length) override; // NotImplementedError
    std::string GetCartId() override;            // the block the code-25 answers filled
    void SetCartId(const std::string& text) override; // 0x84/25 in five packets

    void SendTimedCommand() override;            // nothing
    void WriteNvr(const std::string& text) override;  // throws the plain text NotImplemented
    void ShutdownAfterDelay(int delay) override;      // throws the plain text NotImplemented
    void CancelShutdown() override;                   // throws the plain text NotImplemented
    void ShutdownAndWakeup(int delay, int wakeupDelay) override; // throws the plain text NotImplemented
    void SetShutdownDelay(int seconds) override;      // throws the plain text NotImplemented

    // The exchange with lock and one reconnection.
    bool SendCommand(std::span<const std::uint8_t> command) override;
    // Decodes one answer (report id first) into its register. Status 3, a
    // driver that is not connected, another page or a register no operation
    // uses: nothing (0). A cart id packet with an index above 4 is ignored.
    // An answer shorter than its register's layout, or digits that are not
    // digits, are logged and throw PowerDriverError. 1 when decoded.
    int HandleResponse(std::span<const std::uint8_t> response) override;

    // The stored value of a register (nullopt before an answer), for tests
    // and diagnostics.
    std::optional<double> Register(std::uint8_t page, std::uint8_t code) const;
    const CartivoNorvLoad& LoadRecord() const { return m_load; }
    const CartivoNorvState& StateRecord() const { return m_state; }

protected:
    void OnConnected() override; // 0x84/254, 0x84/252, Update
    void DecodeAnswer(std::span<const std::uint8_t> buffer, std::size_t received) override;

private:
    void Send(std::uint8_t page, std::uint8_t code, const std::uint8_t* data, std::size_t length);
    // Sends a read of the register and returns its value (-1 while absent
    // or never answered).
    double Read(std::uint8_t page, std::uint8_t code);
    double Stored(std::uint8_t page, std::uint8_t code) const;
    void ThrowWhenLost() const;

    CartivoCVLoad m_load;
    CartivoCVState m_state;
    std::map<std::uint16_t, double> m_registers; // page << 8 | code
    std::string m_firmware;
    std::array<char, CartIdLength> m_cartId{};
    int m_highestInputVoltage = 0;
    int m_lowestInputVoltage = 0;
};
