#pragma once
// The arguments of `cartivo-sim ctl`: where the simulator listens and the
// control command to send it, read apart from the socket that carries them.

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace Cartivo::Sim {

struct ControlLine {
    std::string socket;              // the simulator's socket path
    std::vector<std::string> words;  // the control command (Simulator::control)
};

struct ControlLineRead {
    std::optional<ControlLine> line; // nullopt: the program ends with exitCode
    int exitCode = 0;
};

// Reads the words after "ctl" with the tools' shared option reader:
// "--socket PATH" (or "--socket=PATH") before the command's first word (the
// last PATH given wins), then the command, whose words end the options (a
// later "--socket" is a word of the command). --help and --version print to
// `out` and end with 0; a missing path or command, or an unknown option, is
// a usage error said on `err` (exit 2).
ControlLineRead readControlLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// What `ctl` does and the simulator's commands, for the programs' --help.
const std::string& controlHelpText();

} // namespace Cartivo::Sim
