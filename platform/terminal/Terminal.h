#pragma once
// The terminal a program writes to: whether a descriptor is one, and how many
// columns and rows it has now. A size change arrives as SIGWINCH, which a
// program watches like its other signals (TerminationSignal).

#include <optional>

namespace Cartivo::Platform {

struct TerminalSize {
    int columns = 80;
    int rows = 24;
    bool operator==(const TerminalSize&) const = default;
};

// Whether fd refers to a terminal.
bool isTerminal(int fd) noexcept;

// The current size of the terminal behind fd; nullopt when fd is not a
// terminal or the terminal reports no size (0 columns or rows).
std::optional<TerminalSize> terminalSize(int fd) noexcept;

} // namespace Cartivo::Platform
