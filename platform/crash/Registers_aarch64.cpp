#include "platform/crash/Registers.h"

#include <sys/ucontext.h>

namespace Cartivo::Platform::Crash {

namespace {

constexpr const char* names[31] = {"x0",  "x1",  "x2",  "x3",  "x4",  "x5",  "x6",  "x7",  "x8",  "x9",  "x10",
                                   "x11", "x12", "x13", "x14", "x15", "x16", "x17", "x18", "x19", "x20", "x21",
                                   "x22", "x23", "x24", "x25", "x26", "x27", "x28", "x29", "x30"};

} // namespace

void captureRegisters(const void* ucontext, RegisterSet& out) noexcept
{
    out.count = 0;
    if (!ucontext)
        return;
    const auto* uc = static_cast<const ucontext_t*>(ucontext);
    const auto& mc = uc->uc_mcontext;
    for (int i = 0; i < 31; ++i) {
        out.names[out.count] = names[i];
        out.values[out.count++] = mc.regs[i];
    }
    out.names[out.count] = "sp";
    out.values[out.count++] = mc.sp;
    out.names[out.count] = "pc";
    out.values[out.count++] = mc.pc;
    out.names[out.count] = "pstate";
    out.values[out.count++] = mc.pstate;
    out.names[out.count] = "fault_address";
    out.values[out.count++] = mc.fault_address;
    out.pc = mc.pc;
    out.sp = mc.sp;
    out.fp = mc.regs[29];
}

} // namespace Cartivo::Platform::Crash
