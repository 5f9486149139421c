/*
 * Queries whether a descriptor is a terminal, and its window size, through the C library.
 */
#include "platform/terminal/Terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace Cartivo::Platform {

bool isTerminal(int fd) noexcept
{
    return ::isatty(fd) == 1;
}

std::optional<TerminalSize> terminalSize(int fd) noexcept
{
    winsize size{};
    // Any ioctl failure, a non-terminal included, gives nullopt.
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0)
        return std::nullopt;
    return TerminalSize{size.ws_col, size.ws_row};
}

} // namespace Cartivo::Platform
