/*
 * A function-local static ProgramLog names a log file in the temp folder after the process id,
 * turns the event log off, configures file logging there, and deletes the file when the program
 * ends. A mark is the file's size in bytes. LogCapture takes a mark when it is built and later
 * reads everything appended after it.
 */
#include "support/ProgramLog.h"

#include "common/log/Log.h"
#include "platform/eventlog/EventLog.h"
#include "support/ChildProcess.h"
#include "support/TempRoot.h"

#include <unistd.h>

namespace Cartivo::Test {

ProgramLog& ProgramLog::instance()
{
    static ProgramLog log;
    return log;
}

ProgramLog::ProgramLog()
    : m_path(std::filesystem::temp_directory_path() / ("cartivo-test-" + std::to_string(::getpid()) + ".log"))
{
    Logger::instance().setEventLog(nullptr);
    m_configured = ConfigureFileLog(m_path.string());
    SetLevel(1);
}

ProgramLog::~ProgramLog()
{
    std::error_code error;
    std::filesystem::remove(m_path, error);
}

std::size_t ProgramLog::mark() const
{
    return readFile(m_path).size();
}

std::string ProgramLog::since(std::size_t mark) const
{
    const std::string text = readFile(m_path);
    // A mark past the end means the file shrank, so all of it is returned.
    return mark <= text.size() ? text.substr(mark) : text;
}

LogCapture::LogCapture() : m_start(ProgramLog::instance().mark()) {}

std::string LogCapture::text() const
{
    return ProgramLog::instance().since(m_start);
}

bool LogCapture::waitFor(std::string_view needle, std::chrono::milliseconds timeout) const
{
    return waitUntil([&] { return text().find(needle) != std::string::npos; }, timeout);
}

} // namespace Cartivo::Test
