/*
 * Moves history lines between a file descriptor and memory in fixed 64 KiB chunks through the
 * file-system layer. LineReader refills its buffer only when the current chunk is used up. It
 * returns most lines as views straight into that buffer and copies into m_long only a line that
 * spans two or more reads. LineWriter gathers lines in a string and writes it out when the next
 * text would not fit, or on flush.
 */
#include "common/history/HistoryLines.h"

#include "common/history/HistoryFormat.h"

#include <algorithm>
#include <cstring>

namespace Cartivo::History {

LineReader::LineReader(Platform::Fs::FileSystem& fs, int fd) : m_fs(fs), m_fd(fd), m_buffer(BufferSize) {}

bool LineReader::fill()
{
    if (m_eof)
        return false;
    // Each refill starts over at the buffer's start, since the previous chunk has been consumed by
    // then. A read of zero marks the end, so later calls do not read again.
    m_begin = 0;
    m_end = m_fs.read(m_fd, std::span<char>(m_buffer.data(), m_buffer.size()));
    if (m_end == 0)
        m_eof = true;
    return m_end > 0;
}

bool LineReader::next(std::string_view& line)
{
    m_long.clear();
    bool crossed = false;
    for (;;) {
        if (m_begin == m_end && !fill()) {
            if (!crossed)
                return false; // nothing after the last line end
            line = m_long;
            break;
        }
        const char* start = m_buffer.data() + m_begin;
        const std::size_t available = m_end - m_begin;
        const void* found = std::memchr(start, '\n', available);
        if (found != nullptr) {
            const auto length = static_cast<std::size_t>(static_cast<const char*>(found) - start);
            m_begin += length + 1;
            // A line wholly inside this chunk is returned as a view into the buffer, valid only
            // until the next fill overwrites it.
            if (!crossed) {
                line = std::string_view(start, length);
            } else {
                if (m_long.size() + length > MaxLineLength)
                    throw LineTooLong();
                m_long.append(start, length);
                line = m_long;
            }
            break;
        }
        // The limit counts what has been gathered so far plus this chunk, so a 2 MiB line throws
        // once about 1 MiB is held.
        if (m_long.size() + available > MaxLineLength)
            throw LineTooLong();
        m_long.append(start, available);
        crossed = true;
        m_begin = m_end;
    }
    // Only one CR is stripped, and this also applies to a last line without LF.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return true;
}

LineWriter::LineWriter(Platform::Fs::FileSystem& fs, int fd) : m_fs(fs), m_fd(fd)
{
    m_buffer.reserve(BufferSize);
}

void LineWriter::raw(std::string_view text)
{
    if (m_buffer.size() + text.size() > BufferSize)
        flush();
    // A text as large as the buffer goes straight to the file after the flush above, so the output
    // keeps its order.
    if (text.size() >= BufferSize) {
        m_fs.writeAll(m_fd, std::span<const char>(text.data(), text.size()));
        return;
    }
    m_buffer.append(text);
}

void LineWriter::line(std::string_view text)
{
    raw(text);
    raw(LineEnd);
}

// Buffered lines reach the file only here or when the buffer fills in raw, so the caller must
// flush at the end.
void LineWriter::flush()
{
    if (m_buffer.empty())
        return;
    m_fs.writeAll(m_fd, std::span<const char>(m_buffer.data(), m_buffer.size()));
    m_buffer.clear();
}

} // namespace Cartivo::History
