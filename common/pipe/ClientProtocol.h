#pragma once
// The application's side of the package exchange as a pure state machine:
// messages in, the token to answer and the text to deliver out. The pipe
// thread of ClientConnection does the I/O around it; tests and the fuzzer
// drive it directly.
//
// Phases: awaiting-StartPackage -> (StartPackage; answer PackageRequest)
// awaiting-payload -> (any message: the text; answer PackageReceived)
// acknowledging -> (answer written) deliver -> (text taken)
// awaiting-StartPackage. Anything but "StartPackage" while awaiting it is
// ignored (the service sends nothing else there; if it did, it times out
// waiting for our request and drops us, and we reconnect).

#include "common/pipe/PipeProtocol.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace Cartivo::Pipe {

class ClientProtocol {
public:
    enum class Phase { AwaitingStartPackage, AwaitingPayload, Acknowledging, Deliver };

    Phase phase() const noexcept { return m_phase; }
    // Back to awaiting-StartPackage with nothing received (a new connection).
    void restart() noexcept;

    // A whole message arrived. Returns the token to write now (empty: none).
    std::string_view onMessage(std::span<const std::uint8_t> message) noexcept;
    // A payload above MaxTextSize arrived and was discarded by the socket
    // layer: it is acknowledged so the exchange goes on, but nothing is
    // delivered. Returns the token to write now (empty: none).
    std::string_view onOversizedMessage() noexcept;
    // The token returned last was written in full.
    void onReplyWritten() noexcept;

    // In phase deliver: the received text (up to its first zero byte, at most
    // MaxTextSize bytes; nullopt when the payload was oversized) and back to
    // awaiting-StartPackage. Outside phase deliver: nullopt, nothing changes.
    // The view is valid until the next message.
    std::optional<std::string_view> takeText() noexcept;

private:
    Phase m_phase = Phase::AwaitingStartPackage;
    std::array<char, ReceiveBufferSize> m_text{};
    std::size_t m_length = 0;
    bool m_hasText = false;
};

} // namespace Cartivo::Pipe
