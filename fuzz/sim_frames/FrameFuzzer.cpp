// The simulator socket's frame decoders on arbitrary bytes: every input is
// either decoded or refused with FrameError, and what decodes encodes back
// to the same request.
#include "sim/protocol/Frames.h"

#include <cstdint>
#include <cstdlib>
#include <span>

using namespace Cartivo::Sim::Protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> frame(data, size);
    try {
        const auto request = decodeRequest(frame);
        // The round trip compares decoded fields, not bytes, so a request only has to read back
        // the same after one encode and decode.
        const auto again = decodeRequest(encodeRequest(request));
        if (again.type != request.type || again.id != request.id || again.path != request.path
            || again.report != request.report || again.words != request.words || again.handle != request.handle)
            std::abort();
    } catch (const FrameError&) {
    }
    // The same bytes are also tried as a server frame in a separate try, whether or not they
    // decoded as a request.
    try {
        const auto server = decodeServerFrame(frame);
        if (server.isReply()) {
            // Each reply decoder gets the same payload in its own try, so one refusal does not
            // skip the rest; results are not checked, only that each returns or throws FrameError.
            try {
                decodeEnumerateReply(server.payload);
            } catch (const FrameError&) {
            }
            try {
                decodeOpenReply(server.payload);
            } catch (const FrameError&) {
            }
            try {
                decodeFeatureReply(server.payload);
            } catch (const FrameError&) {
            }
            try {
                decodeStringReply(server.payload);
            } catch (const FrameError&) {
            }
            try {
                decodeTextReply(server.payload);
            } catch (const FrameError&) {
            }
        }
    } catch (const FrameError&) {
    }
    return 0;
}
