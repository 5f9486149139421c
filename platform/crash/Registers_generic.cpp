#include "platform/crash/Registers.h"

namespace Cartivo::Platform::Crash {

// No register layout is known for this processor: the report says so by
// listing none.
void captureRegisters(const void*, RegisterSet& out) noexcept
{
    out.count = 0;
    out.pc = 0;
    out.sp = 0;
    out.fp = 0;
}

} // namespace Cartivo::Platform::Crash
