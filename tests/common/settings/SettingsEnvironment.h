#pragma once
// What every settings test shares: a throw-away CARTIVO_ROOT, an event log
// file instead of the journal, the file log at information level (so tests can
// read what was logged) and an in-memory registry.

#include "FakeRegistry.h"

#include <cstdint>

#include <filesystem>
#include <string>

namespace Cartivo::Test {

// Installs a new empty FakeRegistry as the process registry and returns it
// (owned by the registry slot).
FakeRegistry& installFreshRegistry();

// The log text written since the capture was made.
class LogCapture {
public:
    LogCapture();
    std::string text() const;

private:
    std::uintmax_t m_start;
};

std::filesystem::path logFilePath();

} // namespace Cartivo::Test
