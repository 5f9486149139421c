#pragma once
// The process-wide log. In the service it writes the log file (log4cpp) at
// the level of the LogLevel setting and reports every warning and error to
// the event log; in the application, which has no file log, information is
// dropped and warnings and errors go to the event log only.
//
// The free functions are what the rest of the system calls; Logger is the
// one object behind them.

#include <memory>
#include <string>

#include "platform/eventlog/FileRotation.h"

namespace Cartivo::Platform {
class EventLog;
}

// Information line, written to the file at level 1 only.
void LogInfo(const std::string& text);
// Event-log warning (1001); file at levels 1 and 2.
void LogWarning(const std::string& text);
// Event-log error (1001); file at levels 1 to 3. Without a file log a second
// event-log error follows saying the log file name is invalid.
void LogError(const std::string& text);
// The same for a text of the service's own made of several lines (the crash
// report): its line breaks stay. Every other entry is one line in the file:
// control characters in it (a newline from a cloud's cart name, say) are
// written visibly.
void LogErrorLines(const std::string& text);
// Event-log error 1002 with the text and the code as insertion strings; the
// file line is the text immediately followed by the code in decimal.
void LogErrorCode(const std::string& text, long code);
// Formats the text of the error number (errno when not given) into the one
// "%s" of the format and logs the result with LogError.
void LogSystemError(const std::string& format);
void LogSystemError(const std::string& format, int errorNumber);
// "Started thread '<category>' (<name>)" or "Stopped ..." at information
// level; state is "started" or "stopped". Also names the calling thread's log
// component after the category.
void LogThreadState(const std::string& state, const std::string& category, const std::string& name);
// Configures the file log once (a second call does nothing): the path when
// usable, else the executable's path with ".log", else
// $CARTIVO_ROOT/var/log/cartivo/CartivoService.log (folder created when
// missing). A path is usable when it names an existing regular file, or
// nothing in an existing folder, and can be opened for appending; a symbolic
// link is never followed (it is skipped with a warning). A created file gets
// mode 0600. In application mode nothing is configured. Returns whether a
// file log is configured afterwards.
//
// The file is rotated by size (log4cpp's rolling appender): before a line
// would take it past rotation.maxBytes it becomes "<file>.1", the earlier
// ones move up to "<file>.<backups>" and the oldest is dropped. When a
// rename fails the lines go on into the current file and one warning says
// so; the rotation is tried again once the file has grown by another limit.
bool ConfigureFileLog(const std::string& path, const Cartivo::Platform::FileRotation& rotation);
// The same with the default rotation.
bool ConfigureFileLog(const std::string& path);
// The LogLevel setting: 1 information, warnings and errors to the file; 2
// warnings and errors; 3 errors only; any other value nothing. Warnings and
// errors reach the event log whatever the level. The level is 1 until set.
void SetLevel(int level);
// The program's version, "major.minor.patch", from the build (CMake's project
// version).
std::string ProgramVersion();

namespace Cartivo {

enum class LogMode {
    Service,     // file log plus event log
    Application, // event log only
};

class Logger {
public:
    // The first log call creates the logger; it lives until the process
    // ends. It installs itself as the platform diagnostic sink, so platform
    // layers' reports become information, warnings and errors here. The event
    // log is makeEventLogFromEnvironment()'s. Every member is thread-safe.
    static Logger& instance();

    // Application mode: no file log, information dropped, and every error
    // followed by the "log file name is invalid" event-log error. The
    // application sets it first thing in main.
    void setMode(LogMode mode);
    LogMode mode() const;
    // Replaces the event log sink (main, tests); null drops event-log output.
    // The sink is called under the logger's lock and must not log itself.
    void setEventLog(std::unique_ptr<Platform::EventLog> eventLog);
    // The size limits of the event log when it is a file (the JSON-lines
    // form); the journal and syslog ignore them.
    void setEventLogRotation(const Platform::FileRotation& rotation);
    int level() const;
    bool fileLogConfigured() const;
    std::string filePath() const;

    // Names the calling thread's component ("service", "usb-power", "pipe",
    // ...); carried into event-log entries.
    static void setThreadComponent(const std::string& component);

    // While one is alive with quiet set, the calling thread's log lines are
    // dropped (file and event log alike). For refusals that are counted
    // instead of logged one by one, so a local user cannot flood the logs.
    class QuietScope {
    public:
        explicit QuietScope(bool quiet);
        ~QuietScope();
        QuietScope(const QuietScope&) = delete;
        QuietScope& operator=(const QuietScope&) = delete;

    private:
        bool m_quiet;
    };
    static std::string threadComponent();

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;
    ~Logger();

private:
    Logger();
    friend void ::LogInfo(const std::string&);
    friend void ::LogWarning(const std::string&);
    friend void ::LogError(const std::string&);
    friend void ::LogErrorLines(const std::string&);
    friend void ::LogErrorCode(const std::string&, long);
    friend bool ::ConfigureFileLog(const std::string&, const Cartivo::Platform::FileRotation&);
    friend void ::SetLevel(int);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Cartivo
