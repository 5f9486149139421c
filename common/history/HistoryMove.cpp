/*
 * Stores and reads back the small record that names the history file in use and, during a move,
 * the source identity, target, temporary name and copy identity. MoveRecord::text writes a fixed
 * first line and one escaped key=value line per field; parse undoes this and refuses anything
 * unfinished, unknown or inconsistent. MoveJournal keeps that text in one file in its folder. It
 * replaces the file by writing a temporary file, syncing it, renaming it over the record and
 * syncing the folder, so a reader sees either the old record or the new one. load removes a
 * temporary file left by an unfinished store before it reads.
 */
#include "common/history/HistoryMove.h"

#include "platform/paths/Paths.h"

#include <charconv>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace Cartivo::History {

namespace Fs = Platform::Fs;

namespace {

constexpr std::string_view FirstLine = "Cartivo history move";
// Owner read and write only.
constexpr std::uint32_t RecordMode = 0600; // the service's own

// Backslash is doubled so unescaped can tell a literal backslash from an escape; CR and LF are
// escaped so each value stays on its own line.
std::string escaped(std::string_view value)
{
    std::string out;
    for (const char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::optional<std::string> unescaped(std::string_view value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        // A lone backslash at the end, or one before any character other than n, r or another
        // backslash, makes the value invalid.
        if (++i == value.size())
            return std::nullopt;
        switch (value[i]) {
        case '\\':
            out += '\\';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

std::string identityText(const Fs::FileIdentity& identity)
{
    // Written as device, a colon, then inode, both in decimal, which is the form identityFrom
    // reads back.
    return std::to_string(identity.device) + ":" + std::to_string(identity.inode);
}

std::optional<std::uint64_t> number(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars accepts no sign or spaces. Together with the end check, this means "12x", "" or a
    // value above the 64-bit range all give nullopt.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<Fs::FileIdentity> identityFrom(std::string_view text)
{
    const auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const auto device = number(text.substr(0, colon));
    const auto inode = number(text.substr(colon + 1));
    if (!device || !inode)
        return std::nullopt;
    return Fs::FileIdentity{*device, *inode};
}

bool isName(std::string_view name)
{
    // The temporary name must be a single entry in the folder: not empty, not . or .., and with no
    // slash or NUL.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

} // namespace

std::string MoveRecord::text() const
{
    std::string out(FirstLine);
    out += "\nfrom=" + escaped(from);
    // A record with no move is only the first line and the from line; the other fields are written
    // only when `to` is set.
    if (moving()) {
        out += "\nfrom-identity=" + identityText(fromIdentity);
        out += "\nto=" + escaped(to);
        out += "\ntemporary=" + escaped(temporary);
        if (copy)
            out += "\ncopy-identity=" + identityText(*copy);
    }
    out += "\n";
    return out;
}

std::optional<MoveRecord> MoveRecord::parse(std::string_view text)
{
    // A record cut short by a crash has no last line end: never taken.
    if (text.empty() || text.back() != '\n')
        return std::nullopt;
    std::vector<std::string_view> lines;
    // Because the text ends with LF, find always succeeds and the last piece ends there. An empty
    // line between two LFs is kept as a piece and then refused for lacking an "=".
    for (std::size_t start = 0; start < text.size();) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.empty() || lines.front() != FirstLine)
        return std::nullopt;
    MoveRecord record;
    bool hasFrom = false, hasFromIdentity = false, hasTo = false, hasTemporary = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto line = lines[i];
        const auto equals = line.find('=');
        if (equals == std::string_view::npos)
            return std::nullopt;
        const auto key = line.substr(0, equals);
        const auto value = line.substr(equals + 1);
        // Identity values are parsed as numbers and are not unescaped; a key given twice keeps its
        // last value.
        if (key == "from-identity" || key == "copy-identity") {
            const auto identity = identityFrom(value);
            if (!identity)
                return std::nullopt;
            if (key == "from-identity") {
                record.fromIdentity = *identity;
                hasFromIdentity = true;
            } else {
                record.copy = *identity;
            }
            continue;
        }
        auto decoded = unescaped(value);
        if (!decoded)
            return std::nullopt;
        if (key == "from") {
            record.from = std::move(*decoded);
            hasFrom = true;
        } else if (key == "to") {
            record.to = std::move(*decoded);
            hasTo = true;
        } else if (key == "temporary") {
            record.temporary = std::move(*decoded);
            hasTemporary = true;
        } else {
            // Any unknown key refuses the whole record.
            return std::nullopt;
        }
    }
    if (!hasFrom || record.from.empty())
        return std::nullopt;
    // Any move field, even a copy identity alone, makes the record a move. A move then needs a
    // from-identity, a non-empty to and a valid temporary name, so a record with to= but no
    // temporary is refused.
    const bool moving = hasTo || hasFromIdentity || hasTemporary || record.copy;
    if (moving && (!hasFromIdentity || record.to.empty() || !hasTemporary || !isName(record.temporary)))
        return std::nullopt;
    return record;
}

MoveJournal::MoveJournal(Fs::FileSystem& fs) : MoveJournal(fs, Platform::Paths::dataDir()) {}

MoveJournal::MoveJournal(Fs::FileSystem& fs, std::filesystem::path folder) : m_fs(fs), m_folder(std::move(folder))
{
}

void MoveJournal::store(const MoveRecord& record)
{
    Fs::Descriptor folder;
    try {
        // A missing folder is made with mode 0755 and then opened again; other errors are passed
        // on.
        folder = m_fs.openDirectory(m_folder.string());
    } catch (const std::system_error& e) {
        if (e.code() != std::errc::no_such_file_or_directory)
            throw;
        m_fs.makeDirectories(m_folder.string(), 0755);
        folder = m_fs.openDirectory(m_folder.string());
    }
    const std::string temporary(TemporaryName);
    // A temporary file left by an earlier failed store would block the exclusive create below, so
    // it is removed first.
    if (m_fs.statAt(folder.get(), temporary))
        m_fs.removeAt(folder.get(), temporary);
    const std::string text = record.text();
    Fs::Descriptor file = m_fs.openFileAt(folder.get(), temporary, Fs::OpenFor::CreateExclusive, RecordMode);
    try {
        m_fs.writeAll(file.get(), std::span<const char>(text.data(), text.size()));
        m_fs.sync(file.get());
        file.reset();
        // The file is synced and closed before the rename, and the rename puts the new text in
        // place in one step, so a reader sees the old text or the new text, never part of one.
        m_fs.renameAt(folder.get(), temporary, folder.get(), std::string(FileName), true);
    } catch (const std::exception&) {
        // On any failure the partial temporary file is closed and removed. A failure to remove it
        // is ignored, so the original error is the one rethrown.
        file.reset();
        try {
            m_fs.removeAt(folder.get(), temporary);
        } catch (const std::exception&) {
            // removed by the next store or start
        }
        throw;
    }
    // Syncing the folder makes the rename itself durable.
    m_fs.sync(folder.get());
}

std::optional<MoveRecord> MoveJournal::load()
{
    Fs::Descriptor folder;
    try {
        folder = m_fs.openDirectory(m_folder.string());
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::no_such_file_or_directory)
            return std::nullopt;
        throw;
    }
    // A temporary file here belongs to a store that never reached its rename, so it is dropped and
    // only the record file is read.
    if (m_fs.statAt(folder.get(), std::string(TemporaryName))) {
        m_fs.removeAt(folder.get(), std::string(TemporaryName));
        m_fs.sync(folder.get());
    }
    const auto info = m_fs.statAt(folder.get(), std::string(FileName));
    if (!info)
        return std::nullopt;
    if (info->type != Fs::FileType::Regular)
        throw std::runtime_error(path().string() + " is not a regular file");
    // The size is checked first, so a large file is refused without being read.
    if (info->size > MaxSize)
        throw std::runtime_error(path().string() + " is too long to be a move record");
    Fs::Descriptor file = m_fs.openFileAt(folder.get(), std::string(FileName), Fs::OpenFor::Read, 0);
    // Reading stops after at most MaxSize + 1 bytes, even if the file grew after the stat, and a
    // read of zero ends the loop early.
    std::string text(MaxSize + 1, '\0');
    std::size_t size = 0;
    while (size < text.size()) {
        const std::size_t got = m_fs.read(file.get(), std::span<char>(text.data() + size, text.size() - size));
        if (got == 0)
            break;
        size += got;
    }
    text.resize(size);
    auto record = MoveRecord::parse(text);
    // A file that is present but does not parse is an error rather than nullopt, so a damaged
    // record is never taken to mean there is no record.
    if (!record)
        throw std::runtime_error(path().string() + " holds no valid move record");
    return record;
}

void MoveJournal::clear()
{
    Fs::Descriptor folder;
    try {
        folder = m_fs.openDirectory(m_folder.string());
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::no_such_file_or_directory)
            return;
        throw;
    }
    // Removing only when the file is present makes clear harmless to repeat.
    if (!m_fs.statAt(folder.get(), std::string(FileName)))
        return;
    m_fs.removeAt(folder.get(), std::string(FileName));
    m_fs.sync(folder.get());
}

} // namespace Cartivo::History
