#pragma once
// The VT power module (kind 1: vendor 0x09ae, product 0x0001; "Voltaro",
// model "VX500"). It talks in command frames over the command channel of
// CartivoNorvDriver: each exchange writes one output report
//   00 ':' LETTER [0-3 parameter bytes] CHECK 0d
// (CHECK: the complement of the 8-bit sum from the letter to the last
// parameter byte) and reads one input report "id LETTER answer...". The
// answers are decoded into the driver and its two read-only records; most
// getters return what the last answers left, Update refreshes them.
//
// Failures: the command builder fails silently (nothing sent, false). An
// answer that cannot be decoded (unknown model digit, self test or fault
// character, an answer shorter than its letter's layout) fails its exchange;
// the exchange then reconnects once (without nesting) and, when that does
// not help, the driver ends reset and Update throws
// UsbHidDeviceCommunicationException, so the poll ends with a communication
// error. Every operation runs under the driver's lock.

#include "service/power/CartivoNorvDriver.h"
#include "service/power/PowerRecords.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

class CartivoVTDriver : public CartivoNorvDriver {
public:
    static constexpr int VendorId = 0x09ae;
    static constexpr int ProductId = 0x0001;
    static constexpr int CartIdLength = 256;
    // The oldest firmware that knows the shutdown-and-wake-up command 'H'.
    static constexpr const char* WakeupFirmwareMinimum = "691259B";
    // Frame buffers are this long; the device's report length cuts them.
    static constexpr std::size_t FrameLength = 128;
    // The nominal AC model before a 'V' answer was decoded.
    static constexpr int UnknownAcModel = -1;

    // See CartivoNorvDriver for the borrowed arguments.
    explicit CartivoVTDriver(Cartivo::Platform::HidBus* bus = nullptr, Cartivo::Platform::Clock* clock = nullptr,
                             PowerDriverCache* cache = nullptr);
    ~CartivoVTDriver() override;

    // The command frame of letter with its parameter (the value's bytes as
    // they lie in memory, least significant first; length of them), for a
    // module running firmware. Throws the plain text of the builder's
    // refusal ("Unsupported Command", "Invalid parameter for ...", the 'H'
    // firmware minimum); 'A' gives an empty frame (nothing to send).
    static std::vector<std::uint8_t> BuildVTCommand(char letter, const std::uint8_t* parameter, std::size_t length,
                                                    const std::string& firmware);
    // Builds one frame and sends it with SendCommand. False when not
    // connected, when the builder refuses (silently) or the exchange fails.
    bool SendVTCommand(char letter, const std::uint8_t* parameter = nullptr, std::size_t length = 0);
    // Degrees Celsius of a temperature ADC value: the first row of the
    // table whose threshold is not below value. Above 10000 throws the plain
    // text "Cannot convert battery temperature ADC value".
    static int ConvertTemperatureAdc(int value);
    // Minutes of run time on battery at load percent and battery volts
    // (limited to 10.5 to 12.66 V).
    static int EstimateMinutes(double load, double volts);

    // Base Reset and selection cleared, both records reset, nominal AC model
    // back to unknown. The stored readings and the charge current estimator
    // stay.
    void Reset() override;

    // 'V', 'S', 'L', 'D', 'M', 'T'. Throws UsbHidDeviceCommunicationException
    // when an exchange failed and the module could not be reconnected.
    void Update() override;
    void ResetVoltageMinMax() override;          // 'Z'
    double GetBatteryCurrent() override;         // 0.0
    double GetInputVoltage() override;           // stored ('D')
    double GetBatteryVoltage() override;         // stored ('D')
    int GetSystemStatus() override;              // fault status: 0 none, 1 emergency off, 2 over-temperature, 3 both
    int GetPowerSource() override;               // inverter mode
    double GetVinMin() override;                 // stored ('M')
    double GetVinMax() override;                 // stored ('M')
    float GetChargeRemaining() override;         // percent capacity ('S')
    // 'T' first when no temperature is stored yet and connected; logged.
    double GetSystemTemperature(int celsius) override;
    int GetBatteryTemperature() override;        // 0
    // -1 on AC, -2 without load, else the run-time estimate from load and
    // battery voltage ('D' first when no battery voltage is stored); logged.
    int GetTimeRemaining() override;
    int IsAcPresent() override;                  // inverter mode is 0
    float GetPercentLoad() override;             // load level ('L')
    double GetChargeLevel() override;            // 0 without input voltage, else the charge level ('L')
    // The charge current estimate (10 A bulk, the charge level below 4,
    // an exponential taper near full); keeps its state across calls.
    double GetChargeCurrent() override;
    int GetLowVoltage() override;
    int GetOverCurrent() override;
    int GetOverTemperature() override;

    double GetBatteryHealthPercent() override;   // -1.0
    void GetBatteryModel(char* buffer, std::size_t length) override; // "Lead-Acid"
    int GetBatteryStateOfHealth() override;      // -1
    void SetBatteryStateOfHealth(int percent) override; // nothing
    int GetBatteryCycles() override;             // -1
    void SetBatteryCycles(int count) override;   // nothing
    double GetTotalAmpHourCapacity() override;   // NotImplementedError
    int GetCycleCount() override;                // NotImplementedError

    int GetMaxDataLength(int dataType) override; // 256 for type 1
    int GetUnitId() override;                    // 'U', then the stored id
    void SetUnitId(int id) override;             // 'J'
    const char* GetFirmwareVersion() override;   // 'F' text, or "Not connected"
    const char* GetProtocolVersion() override;   // '0' text, or "Not connected"
    const char* GetDeviceText() override;        // 255 blanks
    bool HasSerialNumber() override;             // false
    void GetSerialNumber(char* buffer, std::size_t length) override; // length - 1 blanks
    std::string GetCartId() override;            // empty
    void SetCartId(const std::string& text) override; // nothing

    void SendTimedCommand() override;            // 'Q'
    void WriteNvr(const std::string& text) override; // 'I' with the first character
    void ShutdownAfterDelay(int delay) override; // 'N', then 'G'
    void CancelShutdown() override;              // 'C'
    void ShutdownAndWakeup(int delay, int wakeupDelay) override; // 'N', then 'H'
    void SetShutdownDelay(int seconds) override; // 'N'

    // The exchange with lock and one reconnection.
    bool SendCommand(std::span<const std::uint8_t> command) override;
    // Decodes one answer (report id first) by the letter in byte 1 and
    // logs it. An answer shorter than its letter's layout is logged and
    // throws PowerDriverError; the record parses' and the model digit's
    // failures throw as described above. Returns 1 when decoded.
    int HandleResponse(std::span<const std::uint8_t> response) override;

    // What the driver holds now, for tests and diagnostics.
    int NominalAcModel() const;
    const CartivoNorvLoad& LoadRecord() const { return m_load; }
    const CartivoNorvState& StateRecord() const { return m_state; }

protected:
    void OnConnected() override; // 'V', 'F', '0', Update
    void DecodeAnswer(std::span<const std::uint8_t> buffer, std::size_t received) override;

private:
    // Sends a command whose only parameter is a number, least significant
    // byte first in memory.
    bool SendVTNumber(char letter, std::uint32_t value);
    // The reading in volts of an AC reading by the nominal AC model; 0 (and
    // the failure logged with what) while the model is unknown.
    double AcVolts(int reading, const char* what) const;
    void DecodeAcModel(std::span<const std::uint8_t> answer);
    void DecodeVoltages(std::span<const std::uint8_t> answer);
    void DecodeVinLimits(std::span<const std::uint8_t> answer);

    CartivoVTLoad m_load;
    CartivoVTState m_state;
    std::string m_firmware;
    std::string m_protocol;
    std::uint16_t m_unitId = 0;
    float m_inputVoltage = 0.0f;
    float m_batteryVoltage = 0.0f;
    float m_temperature = 0.0f;
    float m_vinMin = 0.0f;
    float m_vinMax = 0.0f;
    int m_nominalAcModel = UnknownAcModel;
    // Charge current estimator.
    bool m_taper = false;
    int m_taperSteps = 0;
    float m_lastChargeCurrent = 0.0f;
};
