#pragma once
// The interrupted thread's registers, read from the signal's ucontext. One
// source file per processor family implements captureRegisters (CMake picks
// it); a processor without one gets no registers but still a report.

#include <cstddef>
#include <cstdint>

namespace Cartivo::Platform::Crash {

struct RegisterSet {
    static constexpr std::size_t Max = 40;
    std::size_t count = 0;
    const char* names[Max] = {};
    std::uint64_t values[Max] = {};
    std::uint64_t pc = 0; // instruction address
    std::uint64_t sp = 0; // stack pointer
    std::uint64_t fp = 0; // frame pointer (the saved-frame chain starts here)

    // Adds one register; past Max it is left out.
    void add(const char* name, std::uint64_t value) noexcept
    {
        if (count == Max)
            return;
        names[count] = name;
        values[count] = value;
        ++count;
    }
};

// Async-signal-safe. ucontext is the third argument of an SA_SIGINFO handler.
void captureRegisters(const void* ucontext, RegisterSet& out) noexcept;

} // namespace Cartivo::Platform::Crash
