/*
 * Turns a dump's addresses into module, function and source-line text offline. The constructor
 * copies the maps text, parses it, and reports each absolute-path file mapped at offset 0 once to
 * a libdwfl session at its start address. symbolize looks the address up among the mappings, the
 * module starts and that session. describe formats the result, printing "?" for each part not
 * found.
 */
#include "platform/crash/Symbolizer.h"

#include "platform/crash/CrashDump.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include <cxxabi.h>
#include <elfutils/libdwfl.h>

namespace Cartivo::Platform::Crash {

namespace {

// These are libdwfl's standard offline finders: ELF by build id, debug info in the usual places,
// and section addresses for offline modules.
const Dwfl_Callbacks offlineCallbacks = {
    dwfl_build_id_find_elf,
    dwfl_standard_find_debuginfo,
    dwfl_offline_section_address,
    nullptr,
};

std::string demangle(const char* name)
{
    if (!name)
        return {};
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, which std::free releases; when demangling fails,
    // the raw name is kept.
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

std::string hex(std::uint64_t value)
{
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
    return buffer;
}

} // namespace

struct Symbolizer::Impl {
    Dwfl* dwfl = nullptr;
    // Where each file-backed module starts (its mapping at file offset 0).
    std::vector<std::pair<std::string, std::uint64_t>> modules;
    std::vector<Mapping> mappings;
    // mapsText is assigned before parseMaps runs, and it must live as long as mappings does.
    std::string mapsText; // the Mapping paths point into it
};

Symbolizer::Symbolizer(std::string_view maps) : m_impl(std::make_unique<Impl>())
{
    m_impl->mapsText = std::string(maps);
    m_impl->mappings = parseMaps(m_impl->mapsText);
    m_impl->dwfl = dwfl_begin(&offlineCallbacks);
    if (!m_impl->dwfl)
        return;
    dwfl_report_begin(m_impl->dwfl);
    // Deduplicates by path, so a file mapped several times at offset 0 is reported only at its
    // first start.
    std::map<std::string, bool> reported;
    for (const auto& m : m_impl->mappings) {
        if (m.path.empty() || m.path.front() != '/' || m.offset != 0)
            continue;
        const std::string path(m.path);
        if (reported.count(path))
            continue;
        reported[path] = true;
        m_impl->modules.emplace_back(path, m.start);
        // Files that are not ELF (fonts, locale archives) are refused here.
        dwfl_report_elf(m_impl->dwfl, path.c_str(), path.c_str(), -1, m.start, false);
    }
    dwfl_report_end(m_impl->dwfl, nullptr, nullptr);
}

Symbolizer::~Symbolizer()
{
    if (m_impl->dwfl)
        dwfl_end(m_impl->dwfl);
}

SymbolInfo Symbolizer::symbolize(std::uint64_t address, bool isReturnAddress) const
{
    SymbolInfo info;
    // A return address points after the call, so lookup steps back one byte into the call
    // instruction itself.
    const std::uint64_t lookup = isReturnAddress && address > 0 ? address - 1 : address;
    for (const auto& m : m_impl->mappings) {
        if (lookup >= m.start && lookup < m.end && !m.path.empty()) {
            info.module = std::string(m.path);
            break;
        }
    }
    for (const auto& [path, start] : m_impl->modules) {
        if (path == info.module) {
            // The offset is computed from the original address; for example, 0x5000 in a module
            // starting at 0x4000 gives 0x1000.
            info.moduleOffset = address - start;
            break;
        }
    }
    if (!m_impl->dwfl)
        return info;
    Dwfl_Module* module = dwfl_addrmodule(m_impl->dwfl, lookup);
    if (!module)
        return info;
    GElf_Off offset = 0;
    GElf_Sym symbol;
    if (const char* name = dwfl_module_addrinfo(module, lookup, &offset, &symbol, nullptr, nullptr, nullptr)) {
        info.function = demangle(name);
        // Adds back the byte that lookup subtracted; for example, a symbol at 0x4f00 with lookup
        // 0x4fff gives an offset of 0xff + 1 = 0x100.
        info.functionOffset = offset + (address - lookup);
    }
    if (Dwfl_Line* line = dwfl_module_getsrc(module, lookup)) {
        int lineNumber = 0;
        if (const char* file = dwfl_lineinfo(line, nullptr, &lineNumber, nullptr, nullptr, nullptr)) {
            info.sourceFile = file;
            info.line = lineNumber;
        }
    }
    return info;
}

std::string Symbolizer::describe(std::uint64_t address, bool isReturnAddress) const
{
    const SymbolInfo info = symbolize(address, isReturnAddress);
    // The output has the form "0x5000 (/path+0x1000): file:line: function+0x100", with "?" for
    // each unknown part.
    std::string text = hex(address) + " (" + (info.module.empty() ? std::string("?") : info.module);
    if (!info.module.empty())
        text += "+" + hex(info.moduleOffset);
    text += "): ";
    text += info.sourceFile.empty() ? std::string("?") : info.sourceFile + ":" + std::to_string(info.line);
    text += ": ";
    text += info.function.empty() ? std::string("?") : info.function + "+" + hex(info.functionOffset);
    return text;
}

} // namespace Cartivo::Platform::Crash
