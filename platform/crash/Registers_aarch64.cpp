/*
 * Fills a RegisterSet from an AArch64 signal context: x0 to x30, then sp, pc, pstate and
 * fault_address, which makes 35 entries within Max.
 */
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
    for (int i = 0; i < 31; ++i)
        out.add(names[i], mc.regs[i]);
    out.add("sp", mc.sp);
    out.add("pc", mc.pc);
    out.add("pstate", mc.pstate);
    out.add("fault_address", mc.fault_address);
    out.pc = mc.pc;
    out.sp = mc.sp;
    // x29 is the AArch64 frame pointer by the calling convention, so the saved-frame chain starts
    // there.
    out.fp = mc.regs[29];
}

} // namespace Cartivo::Platform::Crash
