/*
 * Implements the command channel the command families share on top of USBHidDriver. Connecting
 * opens a second handle on the same device path, and each exchange writes the command as an output
 * report, pauses, and reads one input report from that handle. DecodeAnswer hands that report to
 * HandleResponse. Every method takes the recursive driver lock, so an exchange, its decoding and
 * any reset it causes are never interleaved with another thread. SendCommandLocked adds a flush
 * before the exchange and at most one reconnection after a failure, guarded by m_reconnecting.
 */
#include "service/power/CartivoNorvDriver.h"

#include "common/log/Log.h"
#include "service/power/CommandReports.h"

#include <algorithm>
#include <vector>

namespace {

// SendCommand sleeps this long on the driver's clock before every read, even when the write
// failed.
constexpr auto CommandPause = std::chrono::milliseconds(250);
// The answer buffer is at least this long, whatever the device declares.
constexpr std::size_t ResponseBufferLength = 128;

} // namespace

CartivoNorvDriver::CartivoNorvDriver(int vendorId, int productId, Cartivo::Platform::HidBus* bus,
                                     Cartivo::Platform::Clock* clock, PowerDriverCache* cache)
    : USBHidDriver(vendorId, productId, false, bus, clock), m_cache(cache),
      m_responseTimeout(CartivoInputReport::DefaultTimeout)
{
}

CartivoNorvDriver::~CartivoNorvDriver()
{
    auto lock = Lock();
    m_command.reset();
}

int CartivoNorvDriver::Connect()
{
    auto lock = Lock();
    if (USBHidDriver::Connect() != 1)
        return 0;
    try {
        // Start-up exchanges run here. An exception resets the driver and yields 0, so Connect
        // itself does not throw.
        OnConnected();
    } catch (...) {
        Reset();
        return 0;
    }
    // A failed start-up exchange resets the driver through SendCommandLocked without throwing, so
    // the connection is checked again rather than assumed.
    return IsConnected() ? 1 : 0;
}

int CartivoNorvDriver::ConnectVendorDevice(const char* path)
{
    auto lock = Lock();
    if (!USBHidDriver::ConnectVendorDevice(path))
        return 0;
    const std::size_t required = RequiredFeatureReportLength();
    if (GetFeatureReportLength() < required) {
        LogError("The power module at " + DevicePath() + " declares feature reports of "
                 + std::to_string(GetFeatureReportLength()) + " bytes, but its report map needs "
                 + std::to_string(required) + "; the device is not used.");
        Disconnect();
        return 0;
    }
    try {
        // Answers are read from this separate handle, not from the device the output reports go
        // to.
        m_command = Bus().open(path);
    } catch (const std::exception&) {
        m_command.reset();
    }
    if (!m_command) {
        Disconnect();
        return 0;
    }
    // Reports queued before the first command would otherwise be read as its answer.
    FlushCommandQueue();
    return 1;
}

int CartivoNorvDriver::Disconnect()
{
    auto lock = Lock();
    const int result = USBHidDriver::Disconnect();
    m_command.reset();
    m_readThisPoll.reset(); // another device may answer next
    return result;
}

CartivoNorvDriver::PollScope CartivoNorvDriver::OpenPoll()
{
    auto lock = Lock();
    // A nested open returns an empty scope whose destructor does nothing, so only the outermost
    // scope closes the poll.
    if (m_pollThread == std::this_thread::get_id())
        return PollScope();
    m_pollThread = std::this_thread::get_id();
    m_readThisPoll.reset();
    return PollScope(*this);
}

CartivoNorvDriver::PollScope::~PollScope()
{
    if (m_driver)
        m_driver->ClosePoll();
}

void CartivoNorvDriver::ClosePoll()
{
    auto lock = Lock();
    m_pollThread = std::thread::id();
    m_readThisPoll.reset();
}

bool CartivoNorvDriver::ReadInThisPoll(std::uint8_t id) const
{
    // On any thread other than the one that opened the poll this is false, so the device is read.
    return m_pollThread == std::this_thread::get_id() && m_readThisPoll.test(id);
}

void CartivoNorvDriver::NoteReadInThisPoll(std::uint8_t id)
{
    if (m_pollThread == std::this_thread::get_id())
        m_readThisPoll.set(id);
}

void CartivoNorvDriver::ForgetReadInThisPoll(std::uint8_t id)
{
    m_readThisPoll.reset(id);
}

void CartivoNorvDriver::Reset()
{
    auto lock = Lock();
    USBHidDriver::Reset();
    m_readThisPoll.reset();
    if (m_cache)
        m_cache->ClearCachedDriver();
}

void CartivoNorvDriver::SetCommandResponseTimeout(std::chrono::milliseconds timeout)
{
    auto lock = Lock();
    m_responseTimeout = timeout;
}

int CartivoNorvDriver::FlushCommandQueue()
{
    auto lock = Lock();
    if (!m_command)
        return 0;
    // The buffer is at least one byte, even when the input report length is 0.
    std::vector<std::uint8_t> buffer(std::max<std::size_t>(GetInputReportLength(), 1));
    // Takes what is queued now and stops at the first read that would wait.
    while (m_command->readInputReport(buffer, nullptr, std::chrono::milliseconds(0)).status
           == Cartivo::Platform::ReadStatus::Report) {
    }
    return 1;
}

bool CartivoNorvDriver::SendCommand(std::span<const std::uint8_t> command)
{
    auto lock = Lock();
    try {
        const std::size_t reportLength = GetInputReportLength();
        bool ok = false;
        // A report length of 0 skips the write, leaving ok false. A longer command is cut to the
        // report length and a shorter one zero-padded.
        if (IsConnected() && reportLength > 0) {
            std::vector<std::uint8_t> frame(reportLength, 0);
            std::copy_n(command.begin(), std::min(command.size(), frame.size()), frame.begin());
            ok = CartivoOutputReport().Send(Device(), frame.data(), frame.size());
        }
        // The buffer is at least 128 bytes, but at most reportLength bytes are read. With a
        // 65-byte report, bytes 65 to 127 stay zero.
        std::vector<std::uint8_t> response(std::max(ResponseBufferLength, reportLength), 0);
        DriverClock().sleepFor(CommandPause);
        if (ok) {
            bool received = false;
            CartivoInputReport input(m_responseTimeout);
            input.Receive(m_command.get(), received, response.data(), reportLength);
            ok = received;
            if (received)
                DecodeAnswer(response, input.ReceivedLength());
        }
        return ok;
    } catch (...) {
        return false;
    }
}

void CartivoNorvDriver::DecodeAnswer(std::span<const std::uint8_t> buffer, std::size_t)
{
    HandleResponse(buffer); // the whole zero-filled buffer, report first
}

bool CartivoNorvDriver::ExchangeUnderLock(std::span<const std::uint8_t> command)
{
    auto lock = Lock();
    // Leftover answers are dropped so that the next read pairs with this command.
    FlushCommandQueue();
    // The qualified call bypasses a family's SendCommand override, which reaches this method
    // through SendCommandLocked.
    return CartivoNorvDriver::SendCommand(command);
}

bool CartivoNorvDriver::SendCommandLocked(std::span<const std::uint8_t> command)
{
    if (ExchangeUnderLock(command))
        return true;
    auto lock = Lock();
    if (m_reconnecting) {
        // Part of a reconnection's start-up: the exchange that started it
        // reports the failure.
        SafeReset();
        return false;
    }
    if (IsConnected()) {
        LogWarning("Failed to send device command.  Trying to reconnect.");
        SafeReset();
        // The flag holds during Connect, so exchanges in its start-up fail without starting a
        // nested reconnection.
        m_reconnecting = true;
        const int connected = Connect();
        m_reconnecting = false;
        if (connected == 1 && ExchangeUnderLock(command))
            return true;
    }
    // Reached when the driver was already disconnected at the first failure, or when the
    // reconnection or the retried command failed.
    SafeReset();
    LogError("Failed to send device command.  Device is disconnected.");
    return false;
}
