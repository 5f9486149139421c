/*
 * Fills a RegisterSet from an x86-64 signal context by walking a table of 23 names with their
 * gregs indices, which fits within Max; pc, sp and fp come from rip, rsp and rbp.
 */
#include "platform/crash/Registers.h"

#include <array>

#include <sys/ucontext.h>

namespace Cartivo::Platform::Crash {

namespace {

struct RegisterRow {
    const char* name;
    int index;
};

// The indices are glibc's REG_* constants into uc_mcontext.gregs, and the table order is the order
// in which the registers appear in the dump.
constexpr std::array<RegisterRow, 23> rows{{
    {"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX},       {"rdx", REG_RDX},       {"rsi", REG_RSI},
    {"rdi", REG_RDI}, {"rbp", REG_RBP}, {"rsp", REG_RSP},       {"r8", REG_R8},         {"r9", REG_R9},
    {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12},       {"r13", REG_R13},       {"r14", REG_R14},
    {"r15", REG_R15}, {"rip", REG_RIP}, {"eflags", REG_EFL},    {"csgsfs", REG_CSGSFS}, {"err", REG_ERR},
    {"trapno", REG_TRAPNO}, {"oldmask", REG_OLDMASK}, {"cr2", REG_CR2},
}};

} // namespace

void captureRegisters(const void* ucontext, RegisterSet& out) noexcept
{
    out.count = 0;
    if (!ucontext)
        return;
    const auto* uc = static_cast<const ucontext_t*>(ucontext);
    const auto& gregs = uc->uc_mcontext.gregs;
    for (const auto& row : rows)
        out.add(row.name, static_cast<std::uint64_t>(gregs[row.index]));
    out.pc = static_cast<std::uint64_t>(gregs[REG_RIP]);
    out.sp = static_cast<std::uint64_t>(gregs[REG_RSP]);
    out.fp = static_cast<std::uint64_t>(gregs[REG_RBP]);
}

} // namespace Cartivo::Platform::Crash
