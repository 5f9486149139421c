/*
 * Turns a Program's option table into a getopt_long table and collects what it accepts into
 * Arguments, in the order given. Both parse overloads hand a word list with the program name in
 * front to Parser::run, the one friend that fills an Arguments. --help and --version are added to
 * every table by allOptions and end the run early, as a usage error does. helpText walks the same
 * list, so the help and the parser always show the same options.
 */
#include "platform/cli/ToolOptions.h"

#include <getopt.h>

#include <algorithm>
#include <ostream>
#include <sstream>

namespace Cartivo::Platform::Cli {
namespace {

// Added after the program's own options, so they take the last two codes of the getopt table and
// the last two places in the help.
constexpr Option Help{"help", "", "this text"};
constexpr Option Version{"version", "", "the program's version"};
// The option column of the help is this wide.
constexpr std::size_t HelpColumn = 22;

// getopt_long's return value for option i of the table (1..n), above any
// character so it cannot be mistaken for one.
constexpr int OptionCode = 0x100;

// Parsing and helpText both use this order, which is what makes option i of the table return code
// OptionCode + i.
std::vector<Option> allOptions(const Program& program)
{
    std::vector<Option> all(program.options.begin(), program.options.end());
    all.push_back(Help);
    all.push_back(Version);
    return all;
}

} // namespace

struct Parser {
    static Parsed run(const Program& program, std::vector<std::string> words, std::ostream& out, std::ostream& err)
    {
        const std::vector<Option> options = allOptions(program);
        // getopt_long needs null-terminated names, and an Option name is a string_view that may
        // not end in a null, so each is copied here; the table points into these strings for the
        // whole run.
        std::vector<std::string> names;
        names.reserve(options.size());
        for (const Option& o : options)
            names.emplace_back(o.name);
        std::vector<struct option> table;
        for (std::size_t i = 0; i < options.size(); ++i)
            table.push_back({names[i].c_str(), options[i].value.empty() ? no_argument : required_argument, nullptr,
                             OptionCode + static_cast<int>(i)});
        table.push_back({nullptr, 0, nullptr, 0});

        // argv points into the words copy this call owns; getopt may reorder these pointers, which
        // is why operands are read from argv afterwards and not from words.
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        const int argc = static_cast<int>(words.size());

        // One short option, -h for --help; ':' first: a missing value is told
        // apart from an unknown option; '+': stop at the first operand when asked.
        const std::string shortOptions = program.operandsEndOptions ? "+:h" : ":h";
        Arguments arguments;
        optind = 0; // start afresh (glibc), also when called more than once
        // With opterr 0 getopt prints nothing itself; every message comes from usageError.
        opterr = 0;
        for (;;) {
            const int code = getopt_long(argc, argv.data(), shortOptions.c_str(), table.data(), nullptr);
            if (code == -1)
                break;
            // The word as written, without any "=value", to name the option
            // in an error: getopt has just stepped past it. A one-letter
            // option is named by its letter.
            std::string written;
            // An unknown short option leaves its letter in optopt; an unknown long one leaves 0,
            // and a long one with a bad value leaves its code, so those are named by the argv word
            // before optind: "--level=3" becomes "--level".
            if (optopt > 0 && optopt < OptionCode && code == '?')
                written = std::string("-") + static_cast<char>(optopt);
            else if (optind > 0 && optind <= argc)
                written = argv[static_cast<std::size_t>(optind - 1)];
            if (const auto equals = written.find('='); equals != std::string::npos)
                written.resize(equals);
            if (code == ':')
                return {std::nullopt, usageError(program, written, "a value is needed", err)};
            if (code == '?') {
                // For a known long option given a value it does not take, glibc sets optopt to
                // that option's code; for an unknown one, to 0.
                const bool known = optopt >= OptionCode;
                return {std::nullopt,
                        usageError(program, written, known ? "takes no value" : "unknown option", err)};
            }
            if (code == 'h') {
                out << helpText(program);
                return {std::nullopt, 0};
            }
            // Every other code is OptionCode + i for option i, so this index lies within options.
            const Option& option = options[static_cast<std::size_t>(code - OptionCode)];
            if (option.name == Help.name) {
                out << helpText(program);
                return {std::nullopt, 0};
            }
            if (option.name == Version.name) {
                out << program.name << ' ' << program.version << '\n';
                return {std::nullopt, 0};
            }
            // Every occurrence is kept, a flag with an empty value, so value() can pick the last
            // and values() all of them.
            arguments.m_given.emplace_back(std::string(option.name), optarg ? std::string(optarg) : std::string());
        }
        for (int i = optind; i < argc; ++i)
            arguments.m_operands.emplace_back(argv[static_cast<std::size_t>(i)]); // permuted: operands last
        return {std::move(arguments), 0};
    }
};

bool Arguments::has(std::string_view name) const
{
    return std::any_of(m_given.begin(), m_given.end(), [&](const auto& given) { return given.first == name; });
}

std::optional<std::string> Arguments::value(std::string_view name) const
{
    // Walks from the back so the last occurrence wins: "--level 1 --level 3" gives "3".
    for (auto it = m_given.rbegin(); it != m_given.rend(); ++it)
        if (it->first == name)
            return it->second;
    return std::nullopt;
}

std::vector<std::string> Arguments::values(std::string_view name) const
{
    std::vector<std::string> found;
    for (const auto& given : m_given)
        if (given.first == name)
            found.push_back(given.second);
    return found;
}

Parsed parse(const Program& program, int argc, char* const* argv, std::ostream& out, std::ostream& err)
{
    return parse(program, std::vector<std::string>(argv + 1, argv + argc), out, err);
}

Parsed parse(const Program& program, const std::vector<std::string>& words, std::ostream& out, std::ostream& err)
{
    // program.name becomes argv[0], the word getopt skips; an empty list gives argc 1, so no
    // options and no operands.
    std::vector<std::string> all{std::string(program.name)};
    all.insert(all.end(), words.begin(), words.end());
    return Parser::run(program, std::move(all), out, err);
}

int usageError(const Program& program, std::string_view option, std::string_view what, std::ostream& err)
{
    err << program.name << ": ";
    if (!option.empty())
        err << option << ": ";
    err << what << '\n' << program.synopsis << "Try '" << program.name << " --help' for more.\n";
    return UsageExit;
}

std::string helpText(const Program& program)
{
    std::ostringstream text;
    text << program.synopsis;
    if (!program.description.empty())
        text << '\n' << program.description;
    text << "\nOptions:\n";
    for (const Option& option : allOptions(program)) {
        std::string head = "  --" + std::string(option.name);
        if (!option.value.empty())
            head += " " + std::string(option.value);
        std::istringstream lines{std::string(option.help)};
        std::string line;
        bool first = true;
        while (std::getline(lines, line)) {
            // A head that leaves at least one space before column 22 shares a line with the first
            // help line: "  --help" (8 characters) gets 14 spaces. A longer head stands alone and
            // each help line is indented 22 spaces. An option with empty help prints no line at
            // all.
            if (first && head.size() + 1 < HelpColumn) {
                text << head << std::string(HelpColumn - head.size(), ' ') << line << '\n';
            } else {
                if (first)
                    text << head << '\n';
                text << std::string(HelpColumn, ' ') << line << '\n';
            }
            first = false;
        }
    }
    if (!program.epilogue.empty())
        text << '\n' << program.epilogue;
    return text.str();
}

} // namespace Cartivo::Platform::Cli
