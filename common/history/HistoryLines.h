#pragma once
// Reading and writing history lines through the file-system layer with a
// fixed buffer, so trimming or exporting a year of readings takes the same
// little memory as a day's.
//
// A line is read whole whatever its length (history lines are about 60
// characters; the reader is not limited to 255 the way a fixed line buffer
// would be, so a long line is never split into bogus lines). Only a line
// longer than MaxLineLength, which no history writes, is refused with
// LineTooLong. A line ends at LF; one CR before it is stripped. A last line
// without LF is still a line.

#include "platform/fs/FileSystem.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Cartivo::History {

class LineTooLong : public std::runtime_error {
public:
    LineTooLong() : std::runtime_error("a line of the history file is longer than 1 MiB") {}
};

class LineReader {
public:
    static constexpr std::size_t BufferSize = 64 * 1024;
    static constexpr std::size_t MaxLineLength = 1024 * 1024;

    // Reads `fd` (borrowed) from its current position.
    LineReader(Platform::Fs::FileSystem& fs, int fd);

    // The next line without its line end, valid until the next call; false at
    // the end of the file. Throws std::system_error and LineTooLong.
    bool next(std::string_view& line);

private:
    bool fill();

    Platform::Fs::FileSystem& m_fs;
    int m_fd;
    std::vector<char> m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    bool m_eof = false;
    std::string m_long; // a line that crossed the buffer's end
};

class LineWriter {
public:
    static constexpr std::size_t BufferSize = 64 * 1024;

    LineWriter(Platform::Fs::FileSystem& fs, int fd);

    // Appends the line and CR LF.
    void line(std::string_view text);
    // Appends text as it is (it carries its own line ends).
    void raw(std::string_view text);
    // Writes what is buffered. Throws std::system_error.
    void flush();

private:
    Platform::Fs::FileSystem& m_fs;
    int m_fd;
    std::string m_buffer;
};

} // namespace Cartivo::History
