/*
 * Implements the application's half of the exchange as a state machine. onMessage moves from
 * awaiting the start token to awaiting the payload, then copies the payload into a zero-terminated
 * buffer. onReplyWritten and takeText then close the cycle and return to awaiting the start token.
 * onOversizedMessage gives the same acknowledgement but keeps no text.
 */
#include "common/pipe/ClientProtocol.h"

#include <algorithm>
#include <cstring>

namespace Cartivo::Pipe {

namespace {

bool equals(std::span<const std::uint8_t> message, std::string_view token)
{
    // The comparison is exact and uses no terminator, so a longer message that merely begins with
    // the token does not match.
    return message.size() == token.size() && std::memcmp(message.data(), token.data(), token.size()) == 0;
}

} // namespace

void ClientProtocol::restart() noexcept
{
    m_phase = Phase::AwaitingStartPackage;
    m_length = 0;
    m_hasText = false;
    m_text[0] = '\0';
}

std::string_view ClientProtocol::onMessage(std::span<const std::uint8_t> message) noexcept
{
    switch (m_phase) {
    case Phase::AwaitingStartPackage:
        if (!equals(message, StartPackage))
            return {};
        m_phase = Phase::AwaitingPayload;
        return PackageRequest;
    case Phase::AwaitingPayload: {
        // At most MaxTextSize bytes plus the terminating zero fit the buffer;
        // the text is what precedes the first zero byte.
        const std::size_t copied = std::min(message.size(), MaxTextSize);
        std::memcpy(m_text.data(), message.data(), copied);
        m_text[copied] = '\0';
        // Example: the 5-byte payload "ab\0cd" gives copied 5 and m_length 2, so the delivered
        // text is "ab".
        m_length = static_cast<std::size_t>(std::find(m_text.data(), m_text.data() + copied, '\0') - m_text.data());
        // A payload of exactly MaxTextSize bytes is still delivered. A longer one is truncated
        // into the buffer and acknowledged, but takeText then returns nullopt for it.
        m_hasText = message.size() <= MaxTextSize;
        m_phase = Phase::Acknowledging;
        return PackageReceived;
    }
    case Phase::Acknowledging:
    case Phase::Deliver:
        return {};
    }
    return {};
}

std::string_view ClientProtocol::onOversizedMessage() noexcept
{
    if (m_phase == Phase::AwaitingPayload) {
        m_length = 0;
        m_text[0] = '\0';
        m_hasText = false;
        m_phase = Phase::Acknowledging;
        return PackageReceived;
    }
    return {};
}

void ClientProtocol::onReplyWritten() noexcept
{
    if (m_phase == Phase::Acknowledging)
        m_phase = Phase::Deliver;
}

std::optional<std::string_view> ClientProtocol::takeText() noexcept
{
    if (m_phase != Phase::Deliver)
        return std::nullopt;
    // The phase resets even when nothing is delivered, so an oversized payload does not stall the
    // next exchange.
    m_phase = Phase::AwaitingStartPackage;
    if (!m_hasText)
        return std::nullopt;
    return std::string_view(m_text.data(), m_length);
}

} // namespace Cartivo::Pipe
