/*
 * Runs one command at a time against a drawer controller and sorts what the controller sends back.
 * ExecuteCommand takes the process-wide command lock, clears the answer slot, records the command
 * code in m_pending, writes the report and waits on m_responseArrived. OnInputReport runs on the
 * reader thread: it passes event codes to the family's HandleEvent, and fills the answer slot only
 * for the report whose code matches m_pending. SendReport takes the same lock but waits for no
 * answer.
 */
#include "service/drawer/AldDriver.h"

#include "common/log/Log.h"
#include "service/drawer/AldProtocol.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

using std::chrono::milliseconds;

// Used when ExecuteCommand gets a timeoutMs of zero or less, and for SendReport's lock wait.
constexpr milliseconds DefaultTimeout{400};
constexpr milliseconds LockGrace{2000};
constexpr milliseconds SendSettle{100};
// Real time between looks at the driver's clock while waiting; an answer or
// a free lock ends a wait at once.
constexpr milliseconds WaitSlice{10};

// The one command lock of the process, shared by both families.
std::timed_mutex& commandLock()
{
    // A function-local static, so every AldDriver object of either family shares this one lock.
    static std::timed_mutex lock;
    return lock;
}

// Keeps only the low byte, so 300 prints as "0x2c".
std::string hexByte(int value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", static_cast<unsigned>(value) & 0xffu);
    return text;
}

std::string timeoutText(const std::string& name)
{
    return "Timeout waiting for response to ALD command " + name + ".";
}

} // namespace

AldDriver::AldDriver(int vendorId, int productId, std::uint8_t reportId, const char* family, std::uint16_t minInput,
                     std::uint16_t minOutput, Cartivo::Platform::HidBus* bus, Cartivo::Platform::Clock* clock)
    : USBHidDriver(vendorId, productId, true, bus, clock), m_reportId(reportId), m_family(family),
      m_minInput(minInput), m_minOutput(minOutput), m_pending(Ald::NoPendingCommand)
{
}

AldDriver::~AldDriver()
{
    // The reader calls OnInputReport of this object: stop it while the
    // object is still whole.
    USBHidDriver::Disconnect();
}

// Returns 1 when connected and 0 when the base connect fails or the report lengths are too short.
int AldDriver::ConnectVendorDevice(const char* path)
{
    if (!USBHidDriver::ConnectVendorDevice(path))
        return 0;
    const auto input = GetInputReportLength();
    const auto output = GetOutputReportLength();
    if (input < m_minInput || output < m_minOutput) {
        LogError(std::string(m_family) + " drawer controller refused: its input report length is "
                 + std::to_string(input) + " and its output report length " + std::to_string(output)
                 + " bytes; the protocol needs at least " + std::to_string(m_minInput) + " and "
                 + std::to_string(m_minOutput) + ".");
        Disconnect();
        return 0;
    }
    return 1;
}

std::vector<std::uint8_t> AldDriver::NewCommand(std::uint8_t code)
{
    std::vector<std::uint8_t> report = NewOutputReport();
    if (report.size() < m_minOutput)
        report.resize(m_minOutput, 0);
    report[0] = m_reportId;
    report[1] = code;
    return report;
}

std::vector<std::uint8_t> AldDriver::ExecuteCommand(std::span<const std::uint8_t> report, int timeoutMs,
                                                    const std::string& name)
{
    auto& clock = DriverClock();
    // With the default 400 ms, the lock deadline below is 400 + 2000 = 2400 ms from now.
    const milliseconds timeout = timeoutMs > 0 ? milliseconds(timeoutMs) : DefaultTimeout;
    if (report.size() < 2)
        throw DrawerError("Error with " + name + " ALD command: the command report is too short.");

    // 1. The lock, waited for a bounded time.
    const auto lockDeadline = clock.steadyNow() + timeout + LockGrace;
    std::unique_lock lock(commandLock(), std::defer_lock);
    // try_lock_for waits real time, but the deadline is checked on the driver clock, so a test
    // clock decides when the wait gives up.
    while (!lock.try_lock_for(WaitSlice)) {
        if (clock.steadyNow() >= lockDeadline)
            throw DrawerTimeout(timeoutText(name));
    }
    // Every way out clears the pending code; the lock is released by its owner.
    struct PendingReset {
        std::atomic<int>& pending;
        // Declared after the lock, so it is destroyed first: m_pending is cleared while the lock
        // is still held, and the next command cannot store its code before this reset.
        ~PendingReset() { pending.store(Ald::NoPendingCommand); }
    } pendingReset{m_pending};

    // 2. Arm the answer, then write.
    {
        // The slot is cleared before the code is stored, so a reader that matches the code never
        // finds a previous command's answer.
        std::lock_guard guard(m_responseMutex);
        m_responded = false;
        m_response.reset();
        m_lastError.clear();
    }
    m_pending.store(report[1]);
    const std::uint16_t length = GetOutputReportLength();
    // Exactly the device's output length is written; a span shorter than that is refused without
    // writing.
    if (length == 0 || length > report.size() || !WriteOutputReport(report.data(), length)) {
        // A controller that cannot be written to will not answer either.
        throw DrawerTimeout(timeoutText(name));
    }

    // 3. Wait for the answer on the driver's clock.
    const auto deadline = clock.steadyNow() + timeout;
    std::unique_lock guard(m_responseMutex);
    while (!m_responded) {
        const auto now = clock.steadyNow();
        if (now >= deadline)
            throw DrawerTimeout(timeoutText(name));
        // The extra millisecond keeps a sub-millisecond remainder from becoming a zero wait, and
        // the WaitSlice cap makes the loop look at the driver clock again.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - now) + milliseconds(1);
        m_responseArrived.wait_for(guard, std::min(left, WaitSlice));
    }
    // Empty when the reader took the matching answer but rejected its length; m_lastError then
    // holds the reason.
    if (!m_response)
        throw DrawerError("Error with " + name + " ALD command: " + m_lastError);
    return std::move(*m_response);
}

bool AldDriver::SendReport(std::span<const std::uint8_t> report)
{
    auto& clock = DriverClock();
    const auto lockDeadline = clock.steadyNow() + DefaultTimeout + LockGrace;
    std::unique_lock lock(commandLock(), std::defer_lock);
    while (!lock.try_lock_for(WaitSlice)) {
        if (clock.steadyNow() >= lockDeadline)
            throw DrawerTimeout(timeoutText(hexByte(report.size() > 1 ? report[1] : 0)));
    }
    const std::uint16_t length = GetOutputReportLength();
    const bool written = length > 0 && length <= report.size() && WriteOutputReport(report.data(), length);
    // Sleeps while still holding the lock, and also after a failed write, so no other command
    // reaches the controller during the settle time.
    clock.sleepFor(SendSettle);
    return written;
}

void AldDriver::OnInputReport(const std::uint8_t* buffer, std::size_t length)
{
    try {
        if (!buffer || length < 2) {
            LogWarning(std::string(m_family) + " drawer controller sent an input report of " + std::to_string(length)
                       + " bytes; ignored.");
            return;
        }
        const std::span<const std::uint8_t> report(buffer, length);
        const std::uint8_t code = report[1];
        // Events are tested before the pending code, so a report with an event code never
        // completes a command.
        if (IsEventCode(code)) {
            try {
                HandleEvent(report);
            } catch (const std::exception& e) {
                LogWarning(std::string(m_family) + " drawer event " + hexByte(code) + " dropped: " + e.what());
            }
            return;
        }
        int expected = code;
        // Only the first report carrying the pending code is taken. The exchange resets m_pending
        // to none, so a duplicate answer is dropped.
        if (!m_pending.compare_exchange_strong(expected, Ald::NoPendingCommand))
            return; // neither an event nor the awaited answer
        {
            std::lock_guard guard(m_responseMutex);
            // The answer must be exactly the device's input length; shorter or longer counts as
            // refused.
            if (length != GetInputReportLength()) {
                m_lastError = "Invalid buffer length in input report.";
                m_response.reset();
            } else {
                m_response.emplace(report.begin(), report.end());
            }
            m_responded = true;
        }
        // Notifies after the mutex is released, so the woken waiter can take it at once.
        m_responseArrived.notify_all();
    } catch (const std::exception& e) {
        LogWarning(std::string(m_family) + " drawer controller input report dropped: " + e.what());
    } catch (...) {
        LogWarning(std::string(m_family) + " drawer controller input report dropped.");
    }
}
