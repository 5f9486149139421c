#pragma once
// The two small records every power driver keeps: the load record
// (CartivoNorvLoad: load and charge level and six flags) and the battery
// state record (CartivoNorvState). One subclass per module family. The VT
// family's records are read-only to the outside: their setters throw plain
// texts and only their Parse fills them. The other families fill theirs
// through the setters.
//
// A record belongs to its driver, which serialises every access to it.

#include <cstdint>

class CartivoNorvLoad {
public:
    CartivoNorvLoad() = default;
    CartivoNorvLoad(const CartivoNorvLoad&) = delete;
    CartivoNorvLoad& operator=(const CartivoNorvLoad&) = delete;
    virtual ~CartivoNorvLoad() = default;

    // Reads the load text shared by every family: characters 0-1 the load
    // level and 2-3 the charge level, both hexadecimal, then character 4
    // whose bits 0 to 5 are the six flags. Resets the record first. A null
    // text is accepted (true, record reset); a text shorter than the
    // minimum length (5) is refused (false). Characters that are not
    // hexadecimal digits count as 0.
    virtual bool Parse(const char* text, int length);
    // The six flags packed into one byte: bit 0 autoRestart up to bit 5
    // autoSelfTest.
    virtual std::uint8_t GetMiscFlags() const;
    virtual float GetLoadLevel() const { return m_loadLevel; }
    virtual void SetLoadLevel(float value) { m_loadLevel = value; }
    virtual float GetChargeLevel() const { return m_chargeLevel; }
    virtual void SetChargeLevel(float value) { m_chargeLevel = value; }
    virtual int GetAutoRestart() const { return m_autoRestart; }
    virtual void SetAutoRestart(int value) { m_autoRestart = value ? 1 : 0; }
    virtual int GetDelayedWakeup() const { return m_delayedWakeup; }
    virtual void SetDelayedWakeup(int value) { m_delayedWakeup = value ? 1 : 0; }
    virtual int GetLowVoltage() const { return m_lowVoltage; }
    virtual void SetLowVoltage(int value) { m_lowVoltage = value ? 1 : 0; }
    virtual int GetOverCurrent() const { return m_overCurrent; }
    virtual void SetOverCurrent(int value) { m_overCurrent = value ? 1 : 0; }
    virtual int GetOverTemperature() const { return m_overTemperature; }
    virtual void SetOverTemperature(int value) { m_overTemperature = value ? 1 : 0; }
    virtual int GetAutoSelfTest() const { return m_autoSelfTest; }
    virtual void SetAutoSelfTest(int value) { m_autoSelfTest = value ? 1 : 0; }
    // Every field but the minimum length back to 0.
    virtual void Reset();

    int MinimumLength() const { return m_minimumLength; }

protected:
    int m_minimumLength = 5;
    float m_loadLevel = 0.0f;
    float m_chargeLevel = 0.0f;
    int m_autoRestart = 0;
    int m_delayedWakeup = 0;
    int m_lowVoltage = 0;
    int m_overCurrent = 0;
    int m_overTemperature = 0;
    int m_autoSelfTest = 0;
};

class CartivoNorvState {
public:
    // Initial values: self test status, fault status and transformer tap -1,
    // everything else 0.
    CartivoNorvState() = default;
    CartivoNorvState(const CartivoNorvState&) = delete;
    CartivoNorvState& operator=(const CartivoNorvState&) = delete;
    virtual ~CartivoNorvState() = default;

    virtual int GetBatteryOk() const { return m_batteryOk; }
    virtual void SetBatteryOk(int value) { m_batteryOk = value ? 1 : 0; }
    virtual int GetInverterMode() const { return m_inverterMode; }
    virtual void SetInverterMode(int value) { m_inverterMode = value ? 1 : 0; }
    virtual int GetSelfTestMode() const { return m_selfTestMode; }
    virtual void SetSelfTestMode(int value) { m_selfTestMode = value ? 1 : 0; }
    virtual int GetStandByMode() const { return m_standByMode; }
    virtual void SetStandByMode(int value) { m_standByMode = value ? 1 : 0; }
    virtual int GetIdleMode() const { return m_idleMode; }
    virtual void SetIdleMode(int value) { m_idleMode = value ? 1 : 0; }
    virtual float GetPercentCapacity() const { return m_percentCapacity; }
    virtual void SetPercentCapacity(float value) { m_percentCapacity = value; }
    virtual int GetSelfTestStatus() const { return m_selfTestStatus; }
    virtual void SetSelfTestStatus(int value) { m_selfTestStatus = value; }
    virtual int GetFaultStatus() const { return m_faultStatus; }
    virtual void SetFaultStatus(int value) { m_faultStatus = value; }
    virtual int GetTransformerTap() const { return m_transformerTap; }
    virtual void SetTransformerTap(int value) { m_transformerTap = value; }
    // Back to the initial values.
    virtual void Reset();
    // Resets the record; true when the text is null or at least the minimum
    // length (6) long, else false. The VT family reads its state text here.
    virtual bool Parse(const char* text, int length);

    int MinimumLength() const { return m_minimumLength; }

protected:
    int m_minimumLength = 6;
    int m_batteryOk = 0;
    int m_selfTestStatus = -1;
    int m_faultStatus = -1;
    int m_inverterMode = 0;
    int m_selfTestMode = 0;
    int m_standByMode = 0;
    int m_idleMode = 0;
    float m_percentCapacity = 0.0f;
    int m_transformerTap = -1;
};

// ---------------------------------------------------------------------------
// Per-family records.

class CartivoQD32Load final : public CartivoNorvLoad {};
class CartivoCVLoad final : public CartivoNorvLoad {};
class CartivoVX300CVLoad final : public CartivoNorvLoad {};
class CartivoVX300LXLoad final : public CartivoNorvLoad {};

class CartivoQD32State final : public CartivoNorvState {};
class CartivoCVState final : public CartivoNorvState {};
class CartivoVX300CVState final : public CartivoNorvState {};
class CartivoVX300LXState final : public CartivoNorvState {};

// The VT module's load answer. Every setter throws the plain text
// "Property is Read Only"; Parse also logs what it read.
class CartivoVTLoad final : public CartivoNorvLoad {
public:
    bool Parse(const char* text, int length) override;
    void SetLoadLevel(float) override;
    void SetChargeLevel(float) override;
    void SetAutoRestart(int) override;
    void SetDelayedWakeup(int) override;
    void SetLowVoltage(int) override;
    void SetOverCurrent(int) override;
    void SetOverTemperature(int) override;
    void SetAutoSelfTest(int) override;
};

// The VT module's battery state answer. Each setter throws the plain text
// "Property '<name>' is Read Only" with the property's name ("Battery OK",
// "Inverter Mode", ...).
class CartivoVTState final : public CartivoNorvState {
public:
    // Reads the six characters of the answer (after the common rules of the
    // base): battery OK, self test status '0'-'5' (else throws the plain
    // text "Battery state: Unknown self test state returned"), fault status
    // '0'-'3' (else logged and false), the mode bits, the capacity byte
    // (0xff reads 0) and the transformer tap '0'-'4' (else false). Logs what
    // it read.
    bool Parse(const char* text, int length) override;
    void SetBatteryOk(int) override;
    void SetInverterMode(int) override;
    void SetSelfTestMode(int) override;
    void SetStandByMode(int) override;
    void SetIdleMode(int) override;
    void SetPercentCapacity(float) override;
    void SetSelfTestStatus(int) override;
    void SetFaultStatus(int) override;
    void SetTransformerTap(int) override;
};
