#pragma once
// Turns code addresses of a crashed process into function names and source
// lines, from the process's memory map as the dump recorded it and the
// modules' ELF and DWARF data on disk (elfutils libdwfl). Runs in the report
// writer, never in the signal handler.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Cartivo::Platform::Crash {

struct SymbolInfo {
    std::string module;        // path of the file the address lies in; empty when none
    std::uint64_t moduleOffset = 0; // the address relative to the module's load address
    std::string function;      // demangled; empty when unknown
    std::uint64_t functionOffset = 0;
    std::string sourceFile;    // empty when the module has no line data
    int line = 0;
};

class Symbolizer {
public:
    // maps: the /proc/<pid>/maps text of the crashed process. Modules that
    // cannot be opened are skipped (their addresses come back without names).
    explicit Symbolizer(std::string_view maps);
    ~Symbolizer();
    Symbolizer(const Symbolizer&) = delete;
    Symbolizer& operator=(const Symbolizer&) = delete;

    // For a return address pass isReturnAddress, so the call instruction
    // before it is looked up rather than the instruction after the call.
    SymbolInfo symbolize(std::uint64_t address, bool isReturnAddress) const;

    // "0x... (module): file:line: function+0x.." in the walker's manner.
    std::string describe(std::uint64_t address, bool isReturnAddress) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Cartivo::Platform::Crash
