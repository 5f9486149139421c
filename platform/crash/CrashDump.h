#pragma once
// The crash dump: what the crash handler writes and the report writer reads.
//
// Layout (text lines, two raw sections announced with their byte counts):
//   CARTIVO CRASH DUMP 1
//   Signal: <number> <name>
//   SignalCode: <si_code>
//   FaultAddress: 0x<si_addr>
//   InstructionAddress: 0x<pc>
//   StackPointer: 0x<sp>
//   FramePointer: 0x<fp>
//   Pid: <pid>
//   Tid: <tid>
//   Time: <YYYY-MM-DD hh:mm:ss> UTC
//   Register: <name> 0x<value>          (one line per register)
//   Backtrace: 0x<address>              (one line per frame, innermost first)
//   Maps: <n>                           then n bytes of /proc/self/maps and "\n"
//   Stack: 0x<address> <n>              then n stack bytes from that address and "\n"
//   End
// A dump cut short (the disk filled up, the process died) parses as far as it
// goes; `complete` tells whether the End line was reached.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Cartivo::Platform::Crash {

inline constexpr std::string_view DumpMagic = "CARTIVO CRASH DUMP 1";

struct CrashDump {
    int signal = 0;
    std::string signalName;
    int signalCode = 0;
    std::uint64_t faultAddress = 0;
    std::uint64_t instructionAddress = 0;
    std::uint64_t stackPointer = 0;
    std::uint64_t framePointer = 0;
    long pid = 0;
    long tid = 0;
    std::string time;
    std::vector<std::pair<std::string, std::uint64_t>> registers;
    std::vector<std::uint64_t> backtrace;
    std::string maps;
    std::uint64_t stackAddress = 0;
    std::vector<std::uint8_t> stack;
    bool complete = false;
};

// Parses a dump; nullopt (with the reason in *error) when it is not one.
// Never throws on malformed input.
std::optional<CrashDump> parseCrashDump(std::string_view data, std::string* error = nullptr);

struct Mapping {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool readable = false;
    bool executable = false;
    std::uint64_t offset = 0;
    std::string_view path; // empty for anonymous memory
};

// The mapping of /proc/<pid>/maps text that holds address (async-signal-safe:
// no allocation); nullopt when none does.
std::optional<Mapping> findMapping(std::string_view maps, std::uint64_t address) noexcept;

// Every line of the maps text, in order.
std::vector<Mapping> parseMaps(std::string_view maps);

struct FrameLink {
    std::uint64_t frame = 0;         // the frame pointer's value
    std::uint64_t returnAddress = 0; // the return address saved beside it
};

// Follows the saved frame-pointer chain from the dump's frame pointer
// through the saved stack bytes only (so a garbage frame pointer in code
// built without frame pointers ends the walk instead of reading wild
// memory), at most maxFrames links; stops at a null frame or return address.
std::vector<FrameLink> walkFrameChain(const CrashDump& dump, std::size_t maxFrames = 100);

} // namespace Cartivo::Platform::Crash
