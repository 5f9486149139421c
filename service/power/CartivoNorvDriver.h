#pragma once
// The power driver interface: what every power module driver offers, the
// base class all five families derive from, and the command channel the VT
// and CV families talk through.
//
// The interface is split by what callers do with a module:
//   CartivoPowerReadings   the periodic poll and the values it publishes;
//   CartivoPowerBattery    battery model, health and cycle counters;
//   CartivoPowerIdentity   unit id, versions, serial number, device text, cart id;
//   CartivoPowerControl    timed command, shutdown and wake-up;
//   CartivoCommandChannel  the command-frame exchange.
// CartivoNorvDriver is all of them on top of USBHidDriver. A family that does
// not offer an operation reacts in one of three fixed ways, named per family:
// it throws the plain text PowerDriverText::NotImplemented, throws
// NotImplementedError ("<Class>::<Operation> not implemented"), or returns a
// neutral value.
//
// Threads: a driver object is shared by the service's threads (the power
// monitoring thread polls it; device changes connect and reset it; the
// configuration refresh reads its identity). Every operation of a family
// driver runs under the driver's own lock (CriticalSection), so a reset on
// one thread never pulls the device away from a read on another. Exceptions
// of the report operations pass through the getters unchanged.

#include "service/hid/USBHidDriver.h"
#include "service/power/PowerDriverErrors.h"

#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>

// The periodic poll and the readings it publishes.
class CartivoPowerReadings {
public:
    virtual ~CartivoPowerReadings() = default;
    // Reads everything the periodic poll needs into the driver and its records.
    virtual void Update() = 0;
    // Restarts the tracking of the lowest and highest input voltage.
    virtual void ResetVoltageMinMax() = 0;
    // Amperes; -1 or 0 where the module has none.
    virtual double GetBatteryCurrent() = 0;
    // Volts AC.
    virtual double GetInputVoltage() = 0;
    // Volts DC.
    virtual double GetBatteryVoltage() = 0;
    // The family's status code.
    virtual int GetSystemStatus() = 0;
    // 1 when running on battery (inverter mode), else 0.
    virtual int GetPowerSource() = 0;
    // Lowest and highest input voltage (configured limit or observed, by family).
    virtual double GetVinMin() = 0;
    virtual double GetVinMax() = 0;
    // Percent charge (the state record's percent capacity).
    virtual float GetChargeRemaining() = 0;
    // Degrees Celsius when celsius is non-zero, else Fahrenheit (x * 1.8 + 32).
    virtual double GetSystemTemperature(int celsius) = 0;
    // Degrees; 0 where the module has none.
    virtual int GetBatteryTemperature() = 0;
    // Run time left.
    virtual int GetTimeRemaining() = 0;
    // 1 when AC input is present.
    virtual int IsAcPresent() = 0;
    // Percent load (the load record's load level).
    virtual float GetPercentLoad() = 0;
    // Charge level from the load record after a fresh read.
    virtual double GetChargeLevel() = 0;
    // Amperes.
    virtual double GetChargeCurrent() = 0;
    virtual int GetLowVoltage() = 0;
    virtual int GetOverCurrent() = 0;
    virtual int GetOverTemperature() = 0;
};

// Battery model, health and cycle counters.
class CartivoPowerBattery {
public:
    virtual ~CartivoPowerBattery() = default;
    // Percent; -1 where the module has none.
    virtual double GetBatteryHealthPercent() = 0;
    // Copies the battery model text (at most length - 1 characters and a
    // terminating zero) into buffer.
    virtual void GetBatteryModel(char* buffer, std::size_t length) = 0;
    // The percent last stored with SetBatteryStateOfHealth, or -1.
    virtual int GetBatteryStateOfHealth() = 0;
    virtual void SetBatteryStateOfHealth(int percent) = 0;
    // The module's battery cycle counter; -1 where none.
    virtual int GetBatteryCycles() = 0;
    // Sets (after a battery replacement: resets) the counter; no-op where none.
    virtual void SetBatteryCycles(int count) = 0;
    virtual double GetTotalAmpHourCapacity() = 0;
    // Charge cycle count reported by the module.
    virtual int GetCycleCount() = 0;
};

// What the module says about itself.
class CartivoPowerIdentity {
public:
    virtual ~CartivoPowerIdentity() = default;
    // Data type 1 (cart id): its maximum length; any other type throws
    // PowerDriverError "Unknown Data type".
    virtual int GetMaxDataLength(int dataType) = 0;
    virtual int GetUnitId() = 0;
    virtual void SetUnitId(int id) = 0;
    // The returned texts stay valid until the same operation is called again
    // on the same thread (each thread has its own buffer of 256 characters).
    virtual const char* GetFirmwareVersion() = 0;
    virtual const char* GetProtocolVersion() = 0;
    virtual const char* GetDeviceText() = 0;
    // Whether GetSerialNumber is supported.
    virtual bool HasSerialNumber() = 0;
    // Copies the serial number (at most length - 1 characters and a
    // terminating zero) into buffer.
    virtual void GetSerialNumber(char* buffer, std::size_t length) = 0;
    // The cart id stored in the module.
    virtual std::string GetCartId() = 0;
    virtual void SetCartId(const std::string& text) = 0;
};

// Timed command, shutdown and wake-up.
class CartivoPowerControl {
public:
    virtual ~CartivoPowerControl() = default;
    virtual void SendTimedCommand() = 0;
    // Writes the module's non-volatile memory.
    virtual void WriteNvr(const std::string& text) = 0;
    virtual void ShutdownAfterDelay(int delay) = 0;
    virtual void CancelShutdown() = 0;
    virtual void ShutdownAndWakeup(int delay, int wakeupDelay) = 0;
    virtual void SetShutdownDelay(int seconds) = 0;
};

// The command-frame exchange.
class CartivoCommandChannel {
public:
    virtual ~CartivoCommandChannel() = default;
    // One exchange: command out, answer in, answer decoded. Whether both
    // went through. Families without a channel return false.
    virtual bool SendCommand(std::span<const std::uint8_t> command) = 0;
    // Drops the input reports waiting on the command handle; 1 when there
    // is a command handle, else 0.
    virtual int FlushCommandQueue() = 0;
    // Decodes one answer (report id first) into the driver; 0 in families
    // without a channel.
    virtual int HandleResponse(std::span<const std::uint8_t> response) = 0;
};

// Forgets the power driver chosen for the module present, so the next
// selection detects the module again (PowerModules.h).
class PowerDriverCache {
public:
    virtual ~PowerDriverCache() = default;
    virtual void ClearCachedDriver() = 0;
};

class CartivoNorvDriver : public USBHidDriver,
                          public CartivoPowerReadings,
                          public CartivoPowerBattery,
                          public CartivoPowerIdentity,
                          public CartivoPowerControl,
                          public CartivoCommandChannel {
public:
    // bus, clock and cache are borrowed and must outlive the driver; bus and
    // clock null: the process's bus and the system clock; cache null: no
    // selection to clear.
    CartivoNorvDriver(int vendorId, int productId, Cartivo::Platform::HidBus* bus, Cartivo::Platform::Clock* clock,
                      PowerDriverCache* cache);
    ~CartivoNorvDriver() override;

    // Finds and opens the module, then runs the family's start-up
    // (OnConnected: start-up queries and Update). 1 when connected. Any
    // exception of the start-up: Reset, 0. Never throws.
    int Connect() override;
    // The base operation, then a device whose declared feature report
    // length is below RequiredFeatureReportLength is refused (logged), and
    // the command handle is opened on the same path and its input queue
    // flushed; a command handle that cannot be opened: Disconnect, 0.
    int ConnectVendorDevice(const char* path) override;
    // The base operation, then the command handle is closed.
    int Disconnect() override;
    // The base operation (disconnect, forget the path), then the driver
    // selection is cleared. Families also reset their records and readings.
    void Reset() override;

    // The command channel exchange: when connected, writes the command
    // (zero-padded or cut to the device's input report length) as an output
    // report on the device; pauses 250 ms (on the driver's clock); when the
    // write went through, waits for one input report on the command handle
    // (at most the response time-out, 5 s) and hands it to HandleResponse.
    // Whether the write and the read both succeeded; any exception gives false.
    bool SendCommand(std::span<const std::uint8_t> command) override;
    int FlushCommandQueue() override;

    // How long SendCommand waits for an answer (5 s unless changed).
    void SetCommandResponseTimeout(std::chrono::milliseconds timeout);
    // The command handle, null when closed.
    Cartivo::Platform::HidDevice* CommandHandle() const { return m_command.get(); }
    // Shortest feature report (report id byte included) the family's report
    // map needs; a device declaring less is refused. 0: no requirement.
    virtual std::size_t RequiredFeatureReportLength() const { return 0; }

    // The driver's lock ("critical section"): held by every family
    // operation and across each whole command exchange. Recursive.
    std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock(m_criticalSection); }

    // One poll (the Update and the getters the cart logic calls right after
    // it). While it is open, a report already read in it is not read again
    // on the thread that opened it: the getters give what the poll read. The
    // next poll reads everything afresh; a getter on another thread, or
    // outside a poll, reads the device. A write to a report, a reset or a
    // disconnection makes the next read of it go to the device again.
    class PollScope {
    public:
        PollScope() = default;
        PollScope(PollScope&& other) noexcept : m_driver(std::exchange(other.m_driver, nullptr)) {}
        PollScope& operator=(PollScope&&) = delete;
        ~PollScope();

    private:
        friend class CartivoNorvDriver;
        explicit PollScope(CartivoNorvDriver& driver) : m_driver(&driver) {}
        CartivoNorvDriver* m_driver = nullptr;
    };
    // Opens a poll; a poll already open on this thread stays the one poll.
    [[nodiscard]] PollScope OpenPoll();

protected:
    // The family's start-up after the device was opened (queries, Update).
    virtual void OnConnected() = 0;
    // Hands an answer of the command channel to the family: buffer is the
    // whole zero-filled answer buffer (report id first), of which the first
    // received bytes came from the device. The base passes the whole buffer
    // to HandleResponse; families that check answer lengths pass only what
    // arrived. An exception fails the exchange.
    virtual void DecodeAnswer(std::span<const std::uint8_t> buffer, std::size_t received);
    // Whether a command exchange is running as part of a reconnection's
    // start-up (see SendCommandLocked).
    bool Reconnecting() const { return m_reconnecting; }
    // The command sending with lock and one reconnection that the command
    // families use as their SendCommand: flush, exchange under the lock; on
    // failure while connected warn "Failed to send device command.  Trying
    // to reconnect.", reset, connect and try once more; when that fails too,
    // reset and log the error "Failed to send device command.  Device is
    // disconnected.". A failure during the reconnection's own start-up does
    // not reconnect again (no nesting): it resets the driver, so the rest of
    // that start-up sends nothing, and the error is logged once, by the
    // exchange that started the reconnection.
    bool SendCommandLocked(std::span<const std::uint8_t> command);

    // Within the poll open on this thread: whether report `id` was read in
    // it already; a report read (or written) in it. Under the driver's lock.
    bool ReadInThisPoll(std::uint8_t id) const;
    void NoteReadInThisPoll(std::uint8_t id);
    void ForgetReadInThisPoll(std::uint8_t id);

private:
    void ClosePoll();

    bool ExchangeUnderLock(std::span<const std::uint8_t> command);

    PowerDriverCache* m_cache;
    std::unique_ptr<Cartivo::Platform::HidDevice> m_command;
    std::chrono::milliseconds m_responseTimeout;
    bool m_reconnecting = false;
    std::thread::id m_pollThread; // default id: no poll open
    std::bitset<256> m_readThisPoll;
    mutable std::recursive_mutex m_criticalSection;
};
