// Fuzzes the application's side of the package exchange: the input is split
// into messages at 0xFF bytes (a message of the single byte 0xFE stands for a
// payload too large for the socket) and fed to the phase machine as the pipe
// thread does, every delivered text then to the state-text reader. Checks:
// the machine only ever answers with its two tokens, delivers only after
// acknowledging, never delivers more than 8191 bytes, and a text it delivers
// is the payload up to its first zero byte.
#include "common/pipe/ClientProtocol.h"
#include "common/pipe/StateText.h"
#include "common/state/Providers.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string_view>

using namespace Cartivo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Pipe::ClientProtocol protocol;
    const std::span<const std::uint8_t> input(data, size);
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = start;
        while (end < input.size() && input[end] != 0xFF)
            ++end;
        const auto message = input.subspan(start, end - start);
        start = end + 1;

        const auto before = protocol.phase();
        std::string_view reply;
        if (message.size() == 1 && message[0] == 0xFE) {
            reply = protocol.onOversizedMessage();
        } else if (!message.empty()) {
            reply = protocol.onMessage(message);
        } else {
            continue; // the socket never delivers empty messages
        }
        if (reply.empty()) {
            if (protocol.phase() != before)
                std::abort();
            continue;
        }
        if (reply != Pipe::PackageRequest && reply != Pipe::PackageReceived)
            std::abort();
        protocol.onReplyWritten();
        if (reply == Pipe::PackageRequest) {
            if (protocol.phase() != Pipe::ClientProtocol::Phase::AwaitingPayload)
                std::abort();
            continue;
        }
        if (protocol.phase() != Pipe::ClientProtocol::Phase::Deliver)
            std::abort();
        const auto text = protocol.takeText();
        if (protocol.phase() != Pipe::ClientProtocol::Phase::AwaitingStartPackage)
            std::abort();
        if (!text)
            continue;
        if (text->size() > Pipe::MaxTextSize)
            std::abort();
        const auto zero = std::find(message.begin(), message.end(), 0);
        const std::size_t expected = std::min<std::size_t>(static_cast<std::size_t>(zero - message.begin()), Pipe::MaxTextSize);
        if (text->size() != expected || std::memcmp(text->data(), message.data(), expected) != 0)
            std::abort();
        try {
            readStateText(*text);
        } catch (const std::runtime_error&) {
        }
    }
    return 0;
}
