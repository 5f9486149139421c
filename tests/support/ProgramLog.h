#pragma once
// The test program's own file log: configured on first use, at information
// level, in one file for the whole program (removed when the program ends).
// The event log is turned off, so test runs leave the journal alone. Tests
// read what their code logged after a mark.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace Cartivo::Test {

class ProgramLog {
public:
    static ProgramLog& instance();
    ~ProgramLog();
    ProgramLog(const ProgramLog&) = delete;
    ProgramLog& operator=(const ProgramLog&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // Whether the file log could be configured.
    bool configured() const { return m_configured; }
    // The log's size now.
    std::size_t mark() const;
    // What was logged after `mark` (everything, when the file shrank).
    std::string since(std::size_t mark) const;

private:
    ProgramLog();
    std::filesystem::path m_path;
    bool m_configured = false;
};

// What the program log gained since the capture was made.
class LogCapture {
public:
    LogCapture();
    std::string text() const;
    // Waits (generously) until the text contains `needle`.
    bool waitFor(std::string_view needle, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    std::size_t m_start;
};

} // namespace Cartivo::Test
