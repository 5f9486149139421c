#include "common/log/Log.h"
#include "platform/text/VisibleText.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <log4cpp/Category.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/Priority.hh>

#include "common/log/ProgramVersion.h"
#include "common/log/RollingLogAppender.h"
#include "platform/diag/Diagnostics.h"
#include "platform/eventlog/AppendFile.h"
#include "platform/eventlog/EventLog.h"
#include "platform/paths/Paths.h"

namespace {

namespace fs = std::filesystem;
using Cartivo::Platform::EventType;

constexpr const char* kLogName = "Log"; // the log4cpp category and appender
constexpr const char* kPattern = "%d{%d %b %Y %H:%M:%S} (%t) %m%n";
constexpr const char* kFallbackFileName = "CartivoService.log";

constexpr const char* kEventSource = "Logger";
constexpr std::uint16_t kEventCategory = 1;
constexpr std::uint32_t kEventMessage = 1001;
constexpr std::uint32_t kEventMessageWithCode = 1002;
constexpr const char* kNoFileLogText =
    "The log file name is invalid and error message can not be written to the log. Please check you registry "
    "parameters.";

enum class Line : std::size_t { Information, Warning, Error };

// The file text of an entry: its controls made visible, its line breaks
// kept only when the service's own text has several lines.
std::string oneEntry(const std::string& text, bool keepLineBreaks)
{
    if (!keepLineBreaks)
        return Cartivo::Platform::Text::visibleControls(text);
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find('\n', start);
        out += Cartivo::Platform::Text::visibleControls(std::string_view(text).substr(start, end - start));
        if (end == std::string::npos)
            return out;
        out += '\n';
        start = end + 1;
    }
}

// What reaches the file at each level; warnings and errors reach the event
// log whatever the level.
struct FileRoute {
    int level;
    std::array<bool, 3> lines; // indexed by Line
};

constexpr std::array kFileRoutes{
    FileRoute{1, {true, true, true}},
    FileRoute{2, {false, true, true}},
    FileRoute{3, {false, false, true}},
};

bool reachesFile(int level, Line line)
{
    for (const auto& route : kFileRoutes)
        if (route.level == level)
            return route.lines[static_cast<std::size_t>(line)];
    return false;
}

constexpr std::array kLog4cppPriorities{
    log4cpp::Priority::INFO,
    log4cpp::Priority::WARN,
    log4cpp::Priority::ERROR,
};

// How the platform layers' reports enter the log.
struct DiagnosticRoute {
    Cartivo::Platform::Severity severity;
    void (*log)(const std::string&);
};

constexpr std::array kDiagnosticRoutes{
    DiagnosticRoute{Cartivo::Platform::Severity::Info, &LogInfo},
    DiagnosticRoute{Cartivo::Platform::Severity::Warning, &LogWarning},
    DiagnosticRoute{Cartivo::Platform::Severity::Error, &LogError},
};

struct ThreadStateWord {
    std::string_view state;
    std::string_view word;
};

constexpr std::array kThreadStateWords{
    ThreadStateWord{"started", "Started"},
    ThreadStateWord{"stopped", "Stopped"},
};

// Set once the process-wide logger has been destroyed at exit, so that a
// late log call from another static destructor is dropped instead of
// touching a dead object.
std::atomic<bool> g_loggerGone{false};

thread_local std::string t_component;
thread_local int t_quiet = 0;

} // namespace

namespace Cartivo {

struct Logger::Impl {
    std::atomic<int> level{1};
    std::atomic<LogMode> mode{LogMode::Service};
    std::atomic<bool> fileConfigured{false};

    // Guards the file configuration and serialises lines into the file.
    mutable std::mutex fileMutex;
    bool configureDone = false;
    std::string filePath;
    log4cpp::Category* category = nullptr;
    RollingLogAppender* appender = nullptr; // owned by category

    std::mutex eventMutex;
    std::unique_ptr<Platform::EventLog> eventLog;

    bool fileActive() const { return mode.load() == LogMode::Service && fileConfigured.load(); }

    // Returns what the appender has to report about its rotation, to be
    // logged once the lock is let go.
    [[nodiscard]] std::string writeFile(Line line, const std::string& text, bool keepLineBreaks = false)
    {
        if (!fileActive() || !reachesFile(level.load(), line))
            return {};
        std::lock_guard lock(fileMutex);
        if (!category)
            return {};
        try {
            // One entry, one line: texts from outside (a cloud's cart name,
            // a device string) cannot end the line and forge another.
            category->log(kLog4cppPriorities[static_cast<std::size_t>(line)],
                          Platform::Text::hasControls(text) ? oneEntry(text, keepLineBreaks) : text);
            return appender ? appender->takeNotice() : std::string();
        } catch (...) {
            // A line that log4cpp cannot write is lost; the caller goes on.
        }
        return {};
    }

    void report(EventType type, std::uint32_t eventId, std::vector<std::string> strings)
    {
        Platform::EventRecord record;
        record.source = kEventSource;
        record.type = type;
        record.eventId = eventId;
        record.category = kEventCategory;
        record.strings = std::move(strings);
        record.component = t_component;
        std::lock_guard lock(eventMutex);
        if (!eventLog)
            return;
        try {
            eventLog->report(record);
        } catch (...) {
        }
    }

    // Without a file log an error could go unnoticed in the file, so the
    // event log says so after every error.
    void reportMissingFileLog()
    {
        if (!fileActive())
            report(EventType::Error, kEventMessage, {kNoFileLogText});
    }

    // Hands the open file to log4cpp; false when log4cpp refuses it.
    bool attach(Platform::UniqueFd fd, const std::string& path, const Platform::FileRotation& rotation)
    {
        if (!category)
            return false;
        try {
            auto layout = std::make_unique<log4cpp::PatternLayout>();
            layout->setConversionPattern(kPattern);
            auto rolling = std::make_unique<RollingLogAppender>(kLogName, path, std::move(fd), rotation);
            rolling->setLayout(layout.release());
            appender = rolling.get();
            category->addAppender(rolling.release());
        } catch (...) {
            appender = nullptr;
            return false;
        }
        filePath = path;
        fileConfigured = true;
        return true;
    }
};

Logger::Logger() : m_impl(std::make_unique<Impl>())
{
    try {
        // Taking the category here also makes log4cpp's hierarchy outlive
        // this object at exit.
        m_impl->category = &log4cpp::Category::getInstance(kLogName);
        m_impl->category->setAdditivity(false);
        m_impl->category->setPriority(log4cpp::Priority::DEBUG); // the level is applied above log4cpp
    } catch (...) {
        m_impl->category = nullptr;
    }
    try {
        m_impl->eventLog = Platform::makeEventLogFromEnvironment();
    } catch (...) {
    }
    // Last, so that a platform report cannot reach a half-built logger.
    Platform::setDiagnosticSink([](Platform::Severity severity, const std::string& text) {
        for (const auto& route : kDiagnosticRoutes)
            if (route.severity == severity)
                route.log(text);
    });
}

Logger::~Logger()
{
    g_loggerGone = true;
    Platform::setDiagnosticSink({});
    std::lock_guard lock(m_impl->fileMutex);
    m_impl->fileConfigured = false;
    try {
        m_impl->appender = nullptr;
        if (m_impl->category)
            m_impl->category->removeAllAppenders();
    } catch (...) {
    }
}

Logger::QuietScope::QuietScope(bool quiet) : m_quiet(quiet)
{
    if (m_quiet)
        ++t_quiet;
}

Logger::QuietScope::~QuietScope()
{
    if (m_quiet)
        --t_quiet;
}

Logger& Logger::instance()
{
    static Logger logger;
    return logger;
}

void Logger::setMode(LogMode mode)
{
    m_impl->mode = mode;
}

LogMode Logger::mode() const
{
    return m_impl->mode.load();
}

void Logger::setEventLog(std::unique_ptr<Platform::EventLog> eventLog)
{
    std::unique_ptr<Platform::EventLog> previous;
    {
        std::lock_guard lock(m_impl->eventMutex);
        previous = std::exchange(m_impl->eventLog, std::move(eventLog));
    }
}

void Logger::setEventLogRotation(const Platform::FileRotation& rotation)
{
    std::lock_guard lock(m_impl->eventMutex);
    if (m_impl->eventLog)
        m_impl->eventLog->setRotation(rotation);
}

int Logger::level() const
{
    return m_impl->level.load();
}

bool Logger::fileLogConfigured() const
{
    return m_impl->fileConfigured.load();
}

std::string Logger::filePath() const
{
    std::lock_guard lock(m_impl->fileMutex);
    return m_impl->filePath;
}

void Logger::setThreadComponent(const std::string& component)
{
    t_component = component;
}

std::string Logger::threadComponent()
{
    return t_component;
}

} // namespace Cartivo

void LogInfo(const std::string& text)
{
    if (g_loggerGone || t_quiet > 0)
        return;
    auto& impl = *Cartivo::Logger::instance().m_impl;
    if (const auto notice = impl.writeFile(Line::Information, text); !notice.empty())
        LogWarning(notice);
}

void LogWarning(const std::string& text)
{
    if (g_loggerGone || t_quiet > 0)
        return;
    auto& impl = *Cartivo::Logger::instance().m_impl;
    impl.report(EventType::Warning, kEventMessage, {text});
    if (const auto notice = impl.writeFile(Line::Warning, text); !notice.empty())
        LogWarning(notice);
}

void LogErrorLines(const std::string& text)
{
    if (g_loggerGone || t_quiet > 0)
        return;
    auto& impl = *Cartivo::Logger::instance().m_impl;
    impl.report(EventType::Error, kEventMessage, {text});
    const auto notice = impl.writeFile(Line::Error, text, true);
    impl.reportMissingFileLog();
    if (!notice.empty())
        LogWarning(notice);
}

void LogError(const std::string& text)
{
    if (g_loggerGone || t_quiet > 0)
        return;
    auto& impl = *Cartivo::Logger::instance().m_impl;
    impl.report(EventType::Error, kEventMessage, {text});
    const auto notice = impl.writeFile(Line::Error, text);
    impl.reportMissingFileLog();
    if (!notice.empty())
        LogWarning(notice);
}

void LogErrorCode(const std::string& text, long code)
{
    if (g_loggerGone || t_quiet > 0)
        return;
    auto& impl = *Cartivo::Logger::instance().m_impl;
    const std::string codeText = std::to_string(code);
    impl.report(EventType::Error, kEventMessageWithCode, {text, codeText});
    const auto notice = impl.writeFile(Line::Error, text + codeText);
    impl.reportMissingFileLog();
    if (!notice.empty())
        LogWarning(notice);
}

void LogSystemError(const std::string& format)
{
    const int errorNumber = errno;
    LogSystemError(format, errorNumber);
}

void LogSystemError(const std::string& format, int errorNumber)
{
    // Only the "%s" is filled in; the format is never handed to printf, so a
    // stray "%n" or "%d" in it stays plain text.
    std::string text = format;
    const auto at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, std::generic_category().message(errorNumber));
    LogError(text);
}

void LogThreadState(const std::string& state, const std::string& category, const std::string& name)
{
    Cartivo::Logger::setThreadComponent(category);
    std::string word = state;
    for (const auto& entry : kThreadStateWords)
        if (entry.state == state)
            word = entry.word;
    LogInfo(word + " thread '" + category + "' (" + name + ")");
}

bool ConfigureFileLog(const std::string& path)
{
    return ConfigureFileLog(path, Cartivo::Platform::FileRotation{});
}

bool ConfigureFileLog(const std::string& path, const Cartivo::Platform::FileRotation& rotation)
{
    if (g_loggerGone)
        return false;
    auto& logger = Cartivo::Logger::instance();
    auto& impl = *logger.m_impl;
    std::vector<std::string> refusedLinks;
    bool configured = false;
    {
        std::lock_guard lock(impl.fileMutex);
        if (impl.configureDone)
            return impl.fileConfigured;
        if (impl.mode.load() != Cartivo::LogMode::Service)
            return false;
        impl.configureDone = true;

        // The setting, then the executable's own path with ".log", then the
        // system's log folder (the service account cannot write beside its
        // executable on an installed system).
        std::vector<std::function<std::optional<fs::path>()>> candidates{
            [&] { return std::optional<fs::path>(path); },
            [] {
                auto exe = Cartivo::Platform::Paths::executablePath();
                if (exe.empty())
                    return std::optional<fs::path>();
                exe.replace_extension(".log");
                return std::optional<fs::path>(exe);
            },
            [] {
                const auto dir = Cartivo::Platform::Paths::logDir();
                std::error_code ec;
                if (fs::create_directories(dir, ec))
                    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                                    fs::perm_options::replace, ec);
                return std::optional<fs::path>(dir / kFallbackFileName);
            },
        };
        for (const auto& candidate : candidates) {
            const auto where = candidate();
            if (!where || where->empty())
                continue;
            auto file = Cartivo::Platform::openAppendFile(*where);
            if (!file.fd) {
                if (file.error == ELOOP)
                    refusedLinks.push_back(where->string());
                continue;
            }
            if (impl.attach(std::move(file.fd), where->string(), rotation)) {
                configured = true;
                break;
            }
        }
    }
    for (const auto& link : refusedLinks)
        LogWarning("The log file path '" + link + "' is a symbolic link and is not used");
    return configured;
}

void SetLevel(int level)
{
    if (g_loggerGone || t_quiet > 0)
        return;
    Cartivo::Logger::instance().m_impl->level = level;
}

std::string ProgramVersion()
{
    return Cartivo::Build::kProgramVersion;
}
