/*
 * Checks the crash dump text format end to end. sampleDump builds a dump from key-value header
 * lines, a maps block prefixed by its byte count and a raw stack block prefixed by its byte count.
 * parseCrashDump must read that text back, keep whatever precedes a truncation, and refuse to
 * follow a count that overruns the text. The mapping helpers are checked on the same sample maps
 * text. walkFrameChain is checked on a stack image whose saved frame pointers are placed with
 * put64. Symbolizer is checked against this process's own /proc/self/maps.
 */
#include "platform/crash/CrashDump.h"
#include "platform/crash/Symbolizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace Cartivo::Platform::Crash {
namespace {

// Three mappings in /proc/pid/maps form: a read-only page of the executable, its executable range
// at file offset 0x1000, and the stack. MappingsAreFound uses it directly, and sampleDump puts it
// into its Maps block.
std::string sampleMaps()
{
    return "55d0c0000000-55d0c0001000 r--p 00000000 08:01 123 /opt/x/CartivoService\n"
           "55d0c0001000-55d0c0005000 r-xp 00001000 08:01 123 /opt/x/CartivoService\n"
           "7ffd00000000-7ffd00021000 rw-p 00000000 00:00 0 [stack]\n";
}

// Builds a dump whose blocks carry their byte counts ("Maps: <n>" and "Stack: 0x<address> <n>"),
// so the raw stack may hold any byte, newlines included. Passing false for withEnd leaves off the
// final End line. stackAddress is written both as the stack pointer and as the start of the saved
// stack, and fp is written as the frame pointer.
std::string sampleDump(const std::vector<std::uint8_t>& stack, std::uint64_t stackAddress, std::uint64_t fp,
                       bool withEnd = true)
{
    std::ostringstream out;
    const std::string maps = sampleMaps();
    out << "CARTIVO CRASH DUMP 1\n"
        << "Signal: 11 SIGSEGV\nSignalCode: 1\nFaultAddress: 0x0\nInstructionAddress: 0x55d0c0001234\n"
        << "StackPointer: 0x" << std::hex << stackAddress << std::dec << "\nFramePointer: 0x" << std::hex << fp
        << std::dec << "\nPid: 42\nTid: 43\nTime: 2026-12-13 07:40:00 UTC\n"
        << "Register: rip 0x55d0c0001234\nRegister: rsp 0x" << std::hex << stackAddress << std::dec << "\n"
        << "Backtrace: 0x55d0c0001100\nBacktrace: 0x55d0c0001234\nBacktrace: 0x55d0c0001400\n"
        << "Maps: " << maps.size() << "\n"
        << maps << "\n"
        << "Stack: 0x" << std::hex << stackAddress << std::dec << " " << stack.size() << "\n";
    // Written raw rather than with <<, so exactly these bytes and this count reach the text even
    // when they contain newlines or zeros.
    out.write(reinterpret_cast<const char*>(stack.data()), static_cast<std::streamsize>(stack.size()));
    out << "\n";
    if (withEnd)
        out << "End\n";
    return out.str();
}

// Stores value in the host's byte order at offset, which must leave 8 bytes inside bytes; memcpy
// avoids an unaligned store.
void put64(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint64_t value)
{
    std::memcpy(bytes.data() + offset, &value, 8);
}

TEST(CrashDumpTest, ADumpParsesBack)
{
    std::vector<std::uint8_t> stack(64, 0xAB);
    stack[10] = '\n'; // raw bytes may hold anything
    const auto dump = parseCrashDump(sampleDump(stack, 0x7ffd00010000, 0));
    ASSERT_TRUE(dump);
    // complete is expected only because the End line was written.
    EXPECT_TRUE(dump->complete);
    EXPECT_EQ(dump->signal, 11);
    EXPECT_EQ(dump->signalName, "SIGSEGV");
    EXPECT_EQ(dump->signalCode, 1);
    EXPECT_EQ(dump->instructionAddress, 0x55d0c0001234u);
    EXPECT_EQ(dump->pid, 42);
    EXPECT_EQ(dump->time, "2026-12-13 07:40:00 UTC");
    ASSERT_EQ(dump->registers.size(), 2u);
    EXPECT_EQ(dump->registers[0].first, "rip");
    EXPECT_EQ(dump->backtrace.size(), 3u);
    // maps comes back byte for byte equal to the sample, final newline included.
    EXPECT_EQ(dump->maps, sampleMaps());
    EXPECT_EQ(dump->stack, stack);
}

TEST(CrashDumpTest, BadAndTruncatedDumps)
{
    std::string error;
    EXPECT_FALSE(parseCrashDump("hello\n", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(parseCrashDump(""));

    // The full dump ends with 32 stack bytes, a newline and "End\n", so the trailer is 5 bytes.
    // Cutting 20 bytes therefore removes the trailer and the last 15 stack bytes, leaving the
    // stack block short of its count.
    const std::string full = sampleDump(std::vector<std::uint8_t>(32, 1), 0x7ffd00010000, 0);
    // Cut in the middle of the stack bytes: what came before is kept.
    const auto cut = parseCrashDump(full.substr(0, full.size() - 20), &error);
    ASSERT_TRUE(cut);
    EXPECT_FALSE(cut->complete);
    EXPECT_EQ(cut->signal, 11);
    EXPECT_EQ(cut->maps, sampleMaps());
    // A stack block shorter than its count is dropped entirely rather than kept in part.
    EXPECT_TRUE(cut->stack.empty());
    // A lying length is caught, not followed.
    std::string lying = full;
    // The sample maps text is 72 + 72 + 56 = 200 bytes, so the header reads "Maps: 200". Replacing
    // its first 8 characters with "Maps: 99999" leaves a count of 999990, far beyond the rest of
    // the text.
    lying.replace(lying.find("Maps: "), 8, "Maps: 99999");
    const auto l = parseCrashDump(lying);
    ASSERT_TRUE(l);
    // The overrunning count leaves maps empty and the dump incomplete, but the header fields
    // before it still parse, so a dump is still returned.
    EXPECT_TRUE(l->maps.empty());
    EXPECT_FALSE(l->complete);
}

TEST(CrashDumpTest, MappingsAreFound)
{
    const std::string maps = sampleMaps();
    // 0x55d0c0001234 falls in the second range, 0x55d0c0001000 to 0x55d0c0005000, whose r-xp flags
    // make it executable and whose offset field is 0x1000.
    const auto code = findMapping(maps, 0x55d0c0001234);
    ASSERT_TRUE(code);
    EXPECT_TRUE(code->executable);
    EXPECT_EQ(code->offset, 0x1000u);
    EXPECT_EQ(code->path, "/opt/x/CartivoService");
    // 0x7ffd00020fff is the last byte before the stack line's listed end, and it still belongs to
    // that mapping.
    const auto stack = findMapping(maps, 0x7ffd00020fff);
    ASSERT_TRUE(stack);
    EXPECT_TRUE(stack->readable);
    EXPECT_EQ(stack->path, "[stack]");
    // 0x1000 lies below every range. A text with no parsable line yields no mapping rather than an
    // error.
    EXPECT_FALSE(findMapping(maps, 0x1000));
    EXPECT_FALSE(findMapping("garbage\n-\n", 0x1000));
    // All three lines parse, including the stack line, which has a bracketed name instead of a
    // file path.
    EXPECT_EQ(parseMaps(maps).size(), 3u);
}

TEST(CrashDumpTest, TheFrameChainStaysInsideTheSavedStack)
{
    const std::uint64_t base = 0x7ffd00010000;
    // Each frame holds the caller's frame pointer at its own address and the return address 8
    // bytes above it, so the links come from the pairs at 0x20/0x28, 0x60/0x68 and 0xa0/0xa8.
    std::vector<std::uint8_t> stack(256, 0);
    // frame 0 at base+0x20 -> frame 1 at base+0x60 -> frame 2 at base+0xa0 -> outside
    put64(stack, 0x20, base + 0x60);
    put64(stack, 0x28, 0x55d0c0001500);
    put64(stack, 0x60, base + 0xa0);
    put64(stack, 0x68, 0x55d0c0001600);
    put64(stack, 0xa0, 0x1000); // garbage: the walk must end here
    put64(stack, 0xa8, 0x55d0c0001700);
    auto dump = parseCrashDump(sampleDump(stack, base, base + 0x20));
    ASSERT_TRUE(dump);
    const auto links = walkFrameChain(*dump);
    // Frame 2's return address is still taken. The walk stops after frame 2 because its saved
    // pointer 0x1000 lies outside the saved stack.
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0].returnAddress, 0x55d0c0001500u);
    EXPECT_EQ(links[1].returnAddress, 0x55d0c0001600u);
    EXPECT_EQ(links[2].returnAddress, 0x55d0c0001700u);

    dump->framePointer = 0x1234; // not in the saved bytes
    EXPECT_TRUE(walkFrameChain(*dump).empty());
    dump->framePointer = base + 0x20;
    // The second argument caps the number of links, here at one although three are reachable.
    EXPECT_EQ(walkFrameChain(*dump, 1).size(), 1u);
}

// noinline keeps this a function of its own with its own address, so the symbolizer has a real
// symbol to find.
[[gnu::noinline]] int symbolizerProbeFunction(int x)
{
    return x * 3 + 1;
}

TEST(CrashDumpTest, TheSymbolizerNamesFunctionsOfThisProcess)
{
    // Reads this process's live maps so the Symbolizer can place the probe function's address in
    // the test binary's own mapping.
    std::ifstream in("/proc/self/maps");
    std::stringstream maps;
    maps << in.rdbuf();
    Symbolizer symbolizer(maps.str());
    const auto address = reinterpret_cast<std::uint64_t>(&symbolizerProbeFunction);
    const SymbolInfo info = symbolizer.symbolize(address, false);
    // The function name is matched with find, so a qualified or decorated name still passes.
    EXPECT_NE(info.function.find("symbolizerProbeFunction"), std::string::npos) << info.function;
    EXPECT_FALSE(info.module.empty());
    EXPECT_NE(info.sourceFile.find("CrashDumpTest.cpp"), std::string::npos) << info.sourceFile;
    EXPECT_NE(symbolizer.describe(address, false).find("symbolizerProbeFunction"), std::string::npos);
    // An address nowhere stays unnamed.
    EXPECT_TRUE(symbolizer.symbolize(0x10, false).function.empty());
}

} // namespace
} // namespace Cartivo::Platform::Crash
