/*
 * Writes and reads command-channel reports on a HID handle; a null handle or buffer, or length 0,
 * returns false without touching the device.
 */
#include "service/power/CommandReports.h"

#include <algorithm>
#include <span>

bool CartivoOutputReport::Send(Cartivo::Platform::HidDevice* handle, const std::uint8_t* bytes, std::size_t length)
{
    try {
        if (!handle || !bytes || length == 0)
            return false;
        return handle->writeOutputReport(std::span(bytes, length));
    } catch (...) {
        return false;
    }
}

bool CartivoInputReport::Receive(Cartivo::Platform::HidDevice* handle, bool& ok, std::uint8_t* buffer,
                                 std::size_t length)
{
    ok = false;
    if (!handle || !buffer || length == 0)
        return false;
    const auto read = handle->readInputReport(std::span(buffer, length), m_wake, m_timeout);
    ok = read.status == Cartivo::Platform::ReadStatus::Report;
    // Clamped to length, so ReceivedLength never exceeds the buffer; it is 0 after any failed
    // read.
    m_received = ok ? std::min(read.size, length) : 0;
    return ok;
}
