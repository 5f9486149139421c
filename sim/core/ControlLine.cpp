#include "sim/core/ControlLine.h"

namespace Cartivo::Sim {

std::optional<ControlLine> parseControlLine(const std::vector<std::string>& args)
{
    ControlLine line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--socket" && i + 1 < args.size() && line.words.empty())
            line.socket = args[++i];
        else
            line.words.push_back(args[i]);
    }
    if (line.socket.empty() || line.words.empty())
        return std::nullopt;
    return line;
}

} // namespace Cartivo::Sim
