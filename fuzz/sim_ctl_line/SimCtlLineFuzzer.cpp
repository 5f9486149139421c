// Fuzzes `cartivo-sim ctl ...` from its arguments to the simulator's answer:
// the argument reader, the control frame both ways, and the command itself
// on a cart holding every device family (plugged, with a client holding
// their handles). Each input line is one invocation, its arguments split at
// single blanks. Beyond "never crashes": a line that reads has a path and a
// command; the words cross the frame unchanged; a command is refused with
// a reason exactly when its syntax check refuses it or the cart cannot do
// it, and the answer text crosses the reply frame unchanged.
#include "platform/clock/FakeClock.h"
#include "sim/core/ControlLine.h"
#include "sim/core/Simulator.h"
#include "sim/model/ModelRegistry.h"
#include "sim/protocol/Frames.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace Cartivo;
using namespace Cartivo::Sim;

constexpr std::size_t MaxLines = 24;

class Listener final : public SessionListener {
public:
    void inputReport(std::uint32_t, std::span<const std::uint8_t>) override {}
    void deviceChange(const Platform::DeviceNotification&) override {}
    void handleLost(std::uint32_t) override {}
};

std::vector<std::string> split(std::string_view line)
{
    std::vector<std::string> words;
    for (;;) {
        const auto blank = line.find(' ');
        words.emplace_back(line.substr(0, blank));
        if (blank == std::string_view::npos)
            return words;
        line.remove_prefix(blank + 1);
    }
}

void run(Simulator& simulator, const std::vector<std::string>& args)
{
    std::ostringstream out, err;
    const auto read = readControlLine(args, out, err);
    if (!read.line) {
        if (read.exitCode != 0 && err.str().empty())
            std::abort(); // a refusal always says why
        return;
    }
    const auto& line = read.line;
    if (line->socket.empty() || line->words.empty())
        std::abort();

    Protocol::Request request;
    request.type = Protocol::FrameType::Control;
    request.id = 7;
    request.words = line->words;
    std::vector<std::uint8_t> frame;
    try {
        frame = Protocol::encodeRequest(request);
    } catch (const Protocol::FrameError&) {
        return; // too large for a frame: the client says so and sends nothing
    }
    const auto received = Protocol::decodeRequest(frame);
    if (received.type != Protocol::FrameType::Control || received.words != line->words)
        std::abort();

    const bool syntaxOk = !Simulator::checkCommand(received.words).has_value();
    const auto result = simulator.control(received.words);
    if (result.ok && !syntaxOk)
        std::abort();
    if (!result.ok && result.text.empty())
        std::abort();

    try {
        const auto reply = Protocol::decodeServerFrame(Protocol::encodeTextReply(
            Protocol::FrameType::Control, received.id, result.ok ? Protocol::Status::Ok : Protocol::Status::Failed,
            result.text));
        if (Protocol::decodeTextReply(reply.payload) != result.text)
            std::abort();
    } catch (const Protocol::FrameError&) {
        // An answer too large for a frame; the client reports it as failed.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Platform::FakeClock clock;
    Simulator simulator(clock);
    // "power" and "drawer" as in the scenarios, every other family by name.
    simulator.addDevice("power", createModel("qd32"), true);
    simulator.addDevice("drawer", createModel("qd33"), true);
    for (const auto& type : modelTypes())
        if (type.kind != "qd32" && type.kind != "qd33")
            simulator.addDevice(std::string(type.kind), type.create(), true);
    Listener listener;
    const auto session = simulator.openSession(listener);
    simulator.subscribe(session);
    for (const auto& device : simulator.enumerate())
        simulator.open(session, device.path);

    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (std::size_t lines = 0; !text.empty() && lines < MaxLines; ++lines) {
        const auto end = text.find('\n');
        run(simulator, split(text.substr(0, end)));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        clock.advance(std::chrono::seconds(1));
    }
    simulator.closeSession(session);
    return 0;
}
