/*
 * Writes event records as one JSON object per line and reads such files back. formatJsonLine
 * builds the line by hand, with jsonString escaping every text so the output stays valid JSON.
 * report appends the line while holding both a mutex and an exclusive flock of the file, and
 * rotates the file first when rotation is due. readJsonLinesEventLog parses each line with the
 * Poco JSON parser through parseLine, which accepts a line only when every field is present with
 * the expected type and range. report and setRotation share the rotation settings and the retry
 * size left by a failed rotation.
 */
#include "platform/eventlog/JsonLinesEventLog.h"

#include "platform/fs/FileSystem.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <limits>
#include <optional>

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/eventlog/AppendFile.h"
#include "platform/eventlog/EventFormat.h"

namespace Cartivo::Platform {

namespace {

// Well-formed UTF-8 lead bytes with the range allowed for the byte after
// them and the length of the sequence (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF).
struct Utf8Lead {
    unsigned char first, last;       // lead byte range
    unsigned char nextLow, nextHigh; // range of the second byte
    std::size_t length;
};

constexpr std::array kUtf8Leads{
    Utf8Lead{0xC2, 0xDF, 0x80, 0xBF, 2},
    Utf8Lead{0xE0, 0xE0, 0xA0, 0xBF, 3},
    Utf8Lead{0xE1, 0xEC, 0x80, 0xBF, 3},
    Utf8Lead{0xED, 0xED, 0x80, 0x9F, 3},
    Utf8Lead{0xEE, 0xEF, 0x80, 0xBF, 3},
    Utf8Lead{0xF0, 0xF0, 0x90, 0xBF, 4},
    Utf8Lead{0xF1, 0xF3, 0x80, 0xBF, 4},
    Utf8Lead{0xF4, 0xF4, 0x80, 0x8F, 4},
};

// Length of the valid UTF-8 sequence starting at text[i], 0 when invalid.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i)
{
    // Only bytes that jsonString did not treat as ASCII arrive here. A byte in no lead range, such
    // as a stray continuation byte, falls through to return 0.
    const auto lead = static_cast<unsigned char>(text[i]);
    for (const auto& l : kUtf8Leads) {
        if (lead < l.first || lead > l.last)
            continue;
        // A sequence cut off by the end of text is invalid. For example, a three-byte lead at the
        // last-but-one position makes i + 3 exceed size, so 0 is returned before reading past the
        // end.
        if (i + l.length > text.size())
            return 0;
        const auto second = static_cast<unsigned char>(text[i + 1]);
        // Only the second byte has a range that depends on the lead; the later bytes only need to
        // be continuation bytes.
        if (second < l.nextLow || second > l.nextHigh)
            return 0;
        for (std::size_t k = 2; k < l.length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if (c < 0x80 || c > 0xBF)
                return 0;
        }
        return l.length;
    }
    return 0;
}

struct ShortEscape {
    char c;
    std::string_view escaped;
};

constexpr std::array kShortEscapes{
    ShortEscape{'"', "\\\""}, ShortEscape{'\\', "\\\\"}, ShortEscape{'\b', "\\b"}, ShortEscape{'\f', "\\f"},
    ShortEscape{'\n', "\\n"}, ShortEscape{'\r', "\\r"},  ShortEscape{'\t', "\\t"},
};

void appendAscii(std::string& out, char c)
{
    for (const auto& e : kShortEscapes) {
        if (e.c == c) {
            out += e.escaped;
            return;
        }
    }
    if (static_cast<unsigned char>(c) < 0x20) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
        out += buffer;
        return;
    }
    out += c;
}

std::string utcTimestamp(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
    // Rounds down for times before the epoch. ms = -1500 gives seconds = -2 and millis = 500,
    // which is 1969-12-31T23:59:58.500Z; plain division would give -1 and -500.
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    const long millis = static_cast<long>(((ms % 1000) + 1000) % 1000);
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return buffer;
}

// Whether fd is still the file at path (not rotated away); its size.
bool stillAtPath(int fd, const std::filesystem::path& path, std::uint64_t& size)
{
    struct stat held {}, named {};
    // lstat does not follow a link, so a symbolic link now at the path never matches the held
    // file. Any stat failure, including a removed path, counts as rotated away.
    if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0)
        return false;
    // size is set whenever both stats succeed, even when the identities then differ.
    size = static_cast<std::uint64_t>(held.st_size);
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The longest an entry waits for another writer's lock; after it the entry
// is appended without the lock (O_APPEND keeps it whole) and without a
// rotation, so no writer can hold up the service's log.
constexpr std::chrono::milliseconds LockWaitLimit{2000};

// Reading: every field must be there with the right JSON type.
std::optional<std::string> stringField(const Poco::JSON::Object& object, const std::string& name)
{
    if (!object.has(name))
        return std::nullopt;
    const auto value = object.get(name);
    if (!value.isString())
        return std::nullopt;
    return value.convert<std::string>();
}

std::optional<long long> integerField(const Poco::JSON::Object& object, const std::string& name, long long low,
                                      long long high)
{
    if (!object.has(name))
        return std::nullopt;
    const auto value = object.get(name);
    if (!value.isInteger())
        return std::nullopt;
    const auto number = value.convert<Poco::Int64>();
    if (number < low || number > high)
        return std::nullopt;
    return number;
}

std::optional<EventLogFileEntry> parseLine(const std::string& line)
{
    Poco::JSON::Parser parser;
    const auto parsed = parser.parse(line);
    // Parser::parse throws on malformed JSON, which readJsonLinesEventLog catches. Valid JSON that
    // is an array or a scalar is rejected here instead.
    if (parsed.type() != typeid(Poco::JSON::Object::Ptr))
        return std::nullopt;
    const auto object = parsed.extract<Poco::JSON::Object::Ptr>();

    EventLogFileEntry entry;
    const auto time = stringField(*object, "time");
    const auto source = stringField(*object, "source");
    const auto typeName = stringField(*object, "type");
    const auto typeNumber = integerField(*object, "eventType", 0, std::numeric_limits<std::uint16_t>::max());
    const auto eventId = integerField(*object, "eventId", 0, std::numeric_limits<std::uint32_t>::max());
    const auto category = integerField(*object, "category", 0, std::numeric_limits<std::uint16_t>::max());
    const auto pid = integerField(*object, "pid", 0, std::numeric_limits<long>::max());
    const auto component = stringField(*object, "component");
    const auto message = stringField(*object, "message");
    // A missing or wrongly typed field rejects the whole line; there are no defaults.
    if (!time || !source || !typeName || !typeNumber || !eventId || !category || !pid || !component || !message)
        return std::nullopt;
    // The text and the number must name the same type.
    const auto type = eventTypeFromName(*typeName);
    // An unknown type name, or a number that disagrees with the name, rejects the line.
    if (!type || static_cast<long long>(*type) != *typeNumber)
        return std::nullopt;
    // getArray gives a null pointer when the key is missing or is not an array. Any element that
    // is not a string rejects the line.
    const auto strings = object->getArray("strings");
    if (!strings)
        return std::nullopt;
    for (std::size_t i = 0; i < strings->size(); ++i) {
        const auto value = strings->get(static_cast<unsigned>(i));
        if (!value.isString())
            return std::nullopt;
        entry.record.strings.push_back(value.convert<std::string>());
    }
    entry.record.source = *source;
    entry.record.type = *type;
    entry.record.eventId = static_cast<std::uint32_t>(*eventId);
    entry.record.category = static_cast<std::uint16_t>(*category);
    entry.record.component = *component;
    entry.time = *time;
    entry.pid = static_cast<long>(*pid);
    entry.message = *message;
    return entry;
}

} // namespace

std::string jsonString(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    // i advances by one for ASCII and for each invalid byte, and by the whole sequence for valid
    // UTF-8, so every input byte is consumed once.
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            appendAscii(out, text[i]);
            ++i;
            continue;
        }
        const std::size_t length = utf8SequenceLength(text, i);
        if (length == 0) {
            // A lead byte whose sequence is broken becomes one U+FFFD. Each stray continuation
            // byte after it then becomes its own U+FFFD.
            out += "\\ufffd";
            ++i;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    out += '"';
    return out;
}

std::string formatJsonLine(const EventRecord& record, std::chrono::system_clock::time_point time, long pid)
{
    // Keys are written in a fixed order. The numeric eventType sits next to the type name so
    // parseLine can check that the two agree.
    std::string line = "{\"time\":" + jsonString(utcTimestamp(time));
    line += ",\"pid\":" + std::to_string(pid);
    line += ",\"source\":" + jsonString(record.source);
    line += ",\"type\":" + jsonString(eventTypeName(record.type));
    line += ",\"eventType\":" + std::to_string(static_cast<unsigned>(record.type));
    line += ",\"eventId\":" + std::to_string(record.eventId);
    line += ",\"category\":" + std::to_string(record.category);
    line += ",\"component\":" + jsonString(record.component);
    line += ",\"strings\":[";
    for (std::size_t i = 0; i < record.strings.size(); ++i) {
        if (i > 0)
            line += ',';
        line += jsonString(record.strings[i]);
    }
    line += "],\"message\":" + jsonString(eventMessage(record));
    line += '}';
    return line;
}

JsonLinesEventLog::JsonLinesEventLog(std::filesystem::path path, FileRotation rotation)
    : m_path(std::move(path)), m_rotation(rotation)
{
}

void JsonLinesEventLog::setRotation(const FileRotation& rotation)
{
    std::lock_guard lock(m_mutex);
    m_rotation = rotation;
    // Clearing the retry size lets the next report try a rotation under the new limits at once.
    m_retryAtSize = 0;
}

void JsonLinesEventLog::report(const EventRecord& record)
{
    try {
        const auto now = std::chrono::system_clock::now();
        const long pid = static_cast<long>(::getpid());
        // The line and its timestamp are produced before taking the mutex, so formatting does not
        // hold up other threads.
        const std::string line = formatJsonLine(record, now, pid) + '\n';
        std::lock_guard lock(m_mutex);
        // The lock on the file (dropped with the descriptor) serialises the
        // size check, the rotation and the write among every process.
        UniqueFd fd;
        // At most four opens. Each continue reopens the path after a rotation by this or another
        // process; if all four are used up, the last file held gets the line.
        for (int attempt = 0; attempt < 4; ++attempt) {
            auto file = openAppendFile(m_path);
            // When openAppendFile fails, the loop ends, and a descriptor from an earlier attempt,
            // if any, still receives the line.
            if (!file.fd)
                break; // write into the file already held, if any
            // Assigning closes any descriptor from an earlier attempt, which drops its flock.
            fd = std::move(file.fd);
            // When the lock wait gives up, fd stays set, and the line is appended without the lock
            // and without a rotation check.
            if (!Fs::lockExclusiveWithin(fd.get(), LockWaitLimit))
                break;
            std::uint64_t size = 0;
            if (!stillAtPath(fd.get(), m_path, size))
                continue; // another process rotated it while we waited
            // Besides FileRotation's due check, a file smaller than m_retryAtSize is left alone
            // after a failed rotation.
            if (!m_rotation.due(size, line.size()) || size < m_retryAtSize)
                break;
            const auto failure = rotateFiles(m_path, m_rotation.backups);
            if (!failure) {
                m_retryAtSize = 0;
                m_failing = false;
                continue; // the line goes into the new file
            }
            // For example, a failed rotation at size 1,000,000 with maxBytes 1,048,576 sets the
            // retry point to 2,048,576.
            m_retryAtSize = size + m_rotation.maxBytes;
            // m_failing keeps the warning to one per run of failures; a successful rotation clears
            // it, so a later failure is reported again.
            if (!m_failing) {
                m_failing = true;
                EventRecord notice;
                notice.source = record.source;
                notice.type = EventType::Warning;
                notice.eventId = 1001;
                notice.category = record.category;
                notice.component = record.component;
                notice.strings = {rotationFailureText("event log file", m_path, *failure, m_rotation)};
                const std::string noticeLine = formatJsonLine(notice, now, pid) + '\n';
                // The notice goes into the same file just before the entry that caused it, with
                // the same timestamp and pid.
                appendAll(fd.get(), noticeLine.data(), noticeLine.size());
            }
            break;
        }
        if (fd)
            appendAll(fd.get(), line.data(), line.size());
    } catch (...) {
        // An entry that cannot be written is dropped; the event log never
        // takes its caller down.
    }
}

EventLogFileContents readJsonLinesEventLog(const std::filesystem::path& path)
{
    EventLogFileContents contents;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::size_t number = 0;
    // A missing or unreadable file fails the stream at once, so the loop never runs and the result
    // is empty.
    while (std::getline(in, line)) {
        ++number;
        // Empty lines are skipped without counting as malformed, but they still advance the line
        // number.
        if (line.empty())
            continue;
        std::optional<EventLogFileEntry> entry;
        try {
            // Poco parse errors and standard conversion exceptions both mark the line malformed
            // instead of ending the read.
            entry = parseLine(line);
        } catch (const Poco::Exception&) {
        } catch (const std::exception&) {
        }
        if (entry)
            contents.entries.push_back(std::move(*entry));
        else
            contents.malformedLines.push_back(number);
    }
    return contents;
}

} // namespace Cartivo::Platform
