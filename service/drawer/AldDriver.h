#pragma once
// What both drawer-controller drivers share: one command at a time with its
// answer, commands without an answer, and the sorting of input reports into
// answers and events (on the reader thread).
//
// Commands of both families and of every driver object in the process take
// one private lock, so a controller never sees two commands interleaved. The
// lock is waited for at most the command's time-out plus 2 s; every wait is
// measured on the driver's clock.

#include "service/hid/USBHidDriver.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

class AldDriver : public USBHidDriver {
public:
    // family: "QD33" or "QD31", for log lines. minInput / minOutput: the
    // report lengths (id byte included) the protocol needs; a device that
    // declares less is refused at Connect.
    AldDriver(int vendorId, int productId, std::uint8_t reportId, const char* family, std::uint16_t minInput,
              std::uint16_t minOutput, Cartivo::Platform::HidBus* bus, Cartivo::Platform::Clock* clock);
    ~AldDriver() override;

    // Also refuses a device whose report lengths are too short (one log line).
    int ConnectVendorDevice(const char* path) override;

    // Sends one command (report id in byte 0, code in byte 1) and returns the
    // answer, a copy of the whole input report. timeoutMs 0 means 400. Throws
    // DrawerTimeout "Timeout waiting for response to ALD command <name>." when
    // no answer (or the lock) comes in time or the report cannot be written,
    // DrawerError "Error with <name> ALD command: <why>" for a refused answer.
    std::vector<std::uint8_t> ExecuteCommand(std::span<const std::uint8_t> report, int timeoutMs,
                                             const std::string& name);
    // Sends a command that gets no answer, then lets the controller take it
    // (100 ms on the clock) before the next command. Returns the write's result.
    bool SendReport(std::span<const std::uint8_t> report);

    // Sorts one input report: an event goes to HandleEvent, the awaited
    // answer to the waiting command, anything else is dropped. Never throws.
    void OnInputReport(const std::uint8_t* buffer, std::size_t length) final;

    // A zero-filled output report of the device's length with the report id
    // and the command code; at least minOutput long.
    std::vector<std::uint8_t> NewCommand(std::uint8_t code);
    // The code of the command waiting for its answer (254: none).
    int PendingCommand() const { return m_pending.load(); }

protected:
    virtual bool IsEventCode(std::uint8_t code) const = 0;
    // Decodes and delivers one event (on the reader thread). May throw;
    // OnInputReport logs and drops the report then.
    virtual void HandleEvent(std::span<const std::uint8_t> report) = 0;
    const char* Family() const { return m_family; }

private:
    std::uint8_t m_reportId;
    const char* m_family;
    std::uint16_t m_minInput;
    std::uint16_t m_minOutput;

    std::atomic<int> m_pending;
    std::mutex m_responseMutex;
    std::condition_variable m_responseArrived;
    bool m_responded = false;
    std::optional<std::vector<std::uint8_t>> m_response;
    std::string m_lastError;
};
