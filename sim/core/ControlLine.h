#pragma once
// The arguments of `cartivo-sim ctl`: where the simulator listens and the
// control command to send it, read apart from the socket that carries them.

#include <optional>
#include <string>
#include <vector>

namespace Cartivo::Sim {

struct ControlLine {
    std::string socket;              // the simulator's socket path
    std::vector<std::string> words;  // the control command (Simulator::control)
};

// Reads the words after "ctl": "--socket PATH" before the command's first
// word (a later "--socket" is a word of the command; the last PATH given
// wins), then the command. nullopt when the path or the command is missing.
std::optional<ControlLine> parseControlLine(const std::vector<std::string>& args);

} // namespace Cartivo::Sim
