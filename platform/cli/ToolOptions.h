#pragma once
// The command-line options of every tool (cartivo-status, cartivo-sim,
// cartivo-cloud, cartivo-hid-probe, cartivo-update-check), read one way:
// getopt_long, so "--opt value" and "--opt=value" both work and options and
// operands may come in any order (unless the program says its operands end
// the options); "--" ends the options. Every program has --help (also -h)
// and --version. A usage error is one line naming the option,
//   PROGRAM: --opt: what is wrong
// then the program's synopsis and a pointer to --help, on standard error,
// with exit status 2.

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Cartivo::Platform::Cli {

inline constexpr int UsageExit = 2;

struct Option {
    std::string_view name;  // without "--"
    std::string_view value; // the value's name in the help ("PATH"); empty: the option takes none
    std::string_view help;  // one or more lines ("\n" between them)
};

struct Program {
    std::string_view name;        // "cartivo-status"
    std::string_view version;     // printed by --version
    std::string_view synopsis;    // the "usage: ..." lines, ending in "\n"
    std::string_view description; // printed by --help between synopsis and options; may be empty
    std::span<const Option> options;
    std::string_view epilogue; // printed by --help after the options; may be empty
    // The first operand ends the options: what follows are the words of a
    // command (which may look like options themselves).
    bool operandsEndOptions = false;
};

class Arguments {
public:
    bool has(std::string_view name) const;
    // The value last given for the option.
    std::optional<std::string> value(std::string_view name) const;
    // Every value given for the option, in order.
    std::vector<std::string> values(std::string_view name) const;
    const std::vector<std::string>& operands() const { return m_operands; }

private:
    friend struct Parser;
    std::vector<std::pair<std::string, std::string>> m_given; // option name, value ("" for a flag)
    std::vector<std::string> m_operands;
};

struct Parsed {
    std::optional<Arguments> arguments; // nullopt: the program ends with exitCode
    int exitCode = 0;
};

// Reads argv[1..argc). --help and --version print to `out` and end with 0;
// an unknown option, a missing value, or a value given to an option that
// takes none is a usage error printed to `err` (status 2).
Parsed parse(const Program& program, int argc, char* const* argv, std::ostream& out, std::ostream& err);
// The same for a list of words (a sub-command's), with `first` as argv[0].
Parsed parse(const Program& program, const std::vector<std::string>& words, std::ostream& out, std::ostream& err);

// A usage error found after parsing (a bad value, a missing option), in the
// same style; `option` may be empty for one that concerns no single option.
// Returns UsageExit.
int usageError(const Program& program, std::string_view option, std::string_view what, std::ostream& err);

// The --help text.
std::string helpText(const Program& program);

} // namespace Cartivo::Platform::Cli
