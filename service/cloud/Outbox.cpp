/*
 * Keeps outgoing entries in an append-only record file until remove marks them done. The
 * constructor opens the file, and load replays every record through applyRecord to rebuild m_slots
 * (each waiting entry's offset and length), m_doneThrough and m_nextSequence. append writes, in
 * one write, a removal record for entries dropped at the limits plus the new entry, then flushes
 * outside the lock. front reads the oldest entry back from its offset, and remove appends a
 * removal record. compact rewrites the file with only the waiting records once dead bytes outgrow
 * live ones. All state is guarded by m_mutex, and the private helpers expect it held.
 */
#include "service/cloud/Outbox.h"

#include "common/log/Log.h"
#include "platform/clock/Clock.h"
#include "platform/fs/ReplacementFile.h"

#include <boost/crc.hpp>

#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <system_error>

namespace Cartivo::Cloud {
namespace {

// Also searched for by load to resynchronise after damaged bytes.
constexpr char Magic[4] = {'C', 'X', 'O', 'B'};
constexpr std::uint8_t EntryRecord = 1;
constexpr std::uint8_t RemovalRecord = 2;
constexpr std::uint32_t FilePermissions = 0600; // drawer events carry PINs
constexpr std::uint32_t FolderPermissions = 0750;
// Size from which remove empties the file and the dead-byte floor for compaction.
constexpr std::uint64_t CompactAtLeast = 1024 * 1024;
// compact gathers records and writes once at least this much has built up.
constexpr std::size_t CopyChunk = 1024 * 1024;
constexpr auto DropReportInterval = std::chrono::minutes(1);

// Lowest byte first: value 0x0102 with 2 bytes gives 0x02, 0x01. getLe reverses this.
void putLe(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint64_t getLe(const char* in, int bytes)
{
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(in[i]);
    return value;
}

std::uint32_t crcOf(const char* data, std::size_t size)
{
    boost::crc_32_type crc;
    crc.process_bytes(data, size);
    return crc.checksum();
}

// Layout: magic at 0–3, type 4, kind 5, zero 6–7, length 8–11, sequence 12–19 (HeaderSize 20),
// then the payload and the CRC. A removal record is therefore 24 bytes, recordSize(0).
std::string record(std::uint8_t type, std::uint8_t kind, std::uint64_t sequence, std::string_view payload)
{
    std::string out(Magic, sizeof Magic);
    out.push_back(static_cast<char>(type));
    out.push_back(static_cast<char>(kind));
    putLe(out, 0, 2);
    putLe(out, payload.size(), 4);
    putLe(out, sequence, 8);
    out.append(payload);
    putLe(out, crcOf(out.data(), out.size()), 4);
    return out;
}

struct Parsed {
    std::uint8_t type;
    std::uint8_t kind;
    std::uint32_t length;
    std::uint64_t sequence;
};

// The record at `data` when it is whole and intact.
std::optional<Parsed> parse(const char* data, std::uint64_t available)
{
    // The type, kind, reserved zero and MaxPayload are all checked before the length is trusted to
    // size the CRC read; the CRC is checked last.
    if (available < Outbox::HeaderSize + Outbox::TrailerSize || std::memcmp(data, Magic, sizeof Magic) != 0)
        return std::nullopt;
    Parsed parsed{static_cast<std::uint8_t>(data[4]), static_cast<std::uint8_t>(data[5]),
                  static_cast<std::uint32_t>(getLe(data + 8, 4)), getLe(data + 12, 8)};
    const bool knownType =
        (parsed.type == EntryRecord && (parsed.kind == static_cast<std::uint8_t>(OutboxKind::DrawerEvent)
                                        || parsed.kind == static_cast<std::uint8_t>(OutboxKind::BatteryHealth)))
        || (parsed.type == RemovalRecord && parsed.kind == 0 && parsed.length == 0);
    if (!knownType || getLe(data + 6, 2) != 0 || parsed.length > Outbox::MaxPayload)
        return std::nullopt;
    const std::uint64_t body = Outbox::HeaderSize + parsed.length;
    if (available < body + Outbox::TrailerSize)
        return std::nullopt;
    if (crcOf(data, body) != getLe(data + body, 4))
        return std::nullopt;
    return parsed;
}

std::string describe(const std::exception& e)
{
    // For a system error only the code's message is used (for example the text for ENOSPC).
    if (const auto* system = dynamic_cast<const std::system_error*>(&e))
        return system->code().message();
    return e.what();
}

std::string kindText(OutboxKind kind)
{
    return kind == OutboxKind::BatteryHealth ? "battery health result" : "drawer event";
}

} // namespace

// Limits are clamped to at least 1, so a limit of 0 still lets one entry wait.
Outbox::Outbox(Platform::Fs::FileSystem& fs, std::filesystem::path folder, OutboxLimits limits,
               const Platform::Clock& clock)
    : m_fs(fs)
    , m_folder(std::move(folder))
    , m_limits{std::max<std::uint64_t>(limits.maxEvents, 1), std::max<std::uint64_t>(limits.maxBytes, 1)}
    , m_clock(clock)
{
    std::lock_guard lock(m_mutex);
    try {
        open();
        load();
    } catch (const std::exception& e) {
        LogError("The outbox " + path().string() + " cannot be used: " + describe(e)
                 + "; drawer events and battery health results cannot be kept until they are sent");
        // Without m_file every append refuses; clearing the slots makes waiting() report 0.
        m_file.reset();
        m_slots.clear();
        m_waitingBytes = 0;
    }
}

Outbox::~Outbox()
{
    std::lock_guard lock(m_mutex);
    // Forced, so drops counted since the last report still reach the log.
    reportDropsLocked(true);
}

void Outbox::open()
{
    if (!m_fs.statPath(m_folder.string()))
        m_fs.makeDirectories(m_folder.string(), FolderPermissions);
    // The directory handle is kept for compact's replacement file and directory sync.
    m_dir = m_fs.openDirectory(m_folder.string());
    m_file = m_fs.openFileAt(m_dir.get(), FileName, Platform::Fs::OpenFor::ReadAppendCreate, FilePermissions);
}

void Outbox::load()
{
    const std::uint64_t size = m_fs.statOf(m_file.get()).size;
    std::string data(size, '\0');
    std::uint64_t got = 0;
    while (got < size) {
        // A zero-byte read ends the loop; only the bytes actually read are parsed.
        const std::size_t n = m_fs.readAt(m_file.get(), std::span<char>(data.data() + got, size - got), got);
        if (n == 0)
            break;
        got += n;
    }
    data.resize(got);

    bool damaged = false;
    std::uint64_t pos = 0;
    while (pos < data.size()) {
        if (const std::uint64_t taken = applyRecord(data.data() + pos, pos, data.size() - pos)) {
            pos += taken;
            continue;
        }
        // Damaged bytes: go on at the next intact record, if there is one.
        std::uint64_t next = pos + 1;
        for (;;) {
            const auto found = std::search(data.begin() + static_cast<std::ptrdiff_t>(next), data.end(),
                                           std::begin(Magic), std::end(Magic));
            next = static_cast<std::uint64_t>(found - data.begin());
            if (found == data.end() || parse(data.data() + next, data.size() - next))
                break;
            ++next;
        }
        // No intact record follows, so the tail is truncated and synced, and later appends start
        // at a clean end.
        if (next >= data.size()) {
            LogWarning("Outbox: the last record was cut short (a write interrupted by a stop or power cut): "
                       + std::to_string(data.size() - pos) + " bytes at offset " + std::to_string(pos)
                       + " dropped");
            m_fs.truncate(m_file.get(), pos);
            m_fs.syncData(m_file.get());
            data.resize(pos);
            break;
        }
        LogWarning("Outbox: a damaged record was skipped: " + std::to_string(next - pos) + " bytes at offset "
                   + std::to_string(pos));
        damaged = true;
        pos = next;
    }
    // For example, 200 KiB waiting in a 1.5 MiB file leaves 1.3 MiB dead, more than max(200 KiB, 1
    // MiB), so the file is compacted.
    m_end = data.size();
    if (!m_slots.empty())
        LogInfo("Outbox: " + std::to_string(m_slots.size()) + " events wait to be sent");
    if (m_slots.empty() && m_end > 0) {
        m_fs.truncate(m_file.get(), 0);
        m_fs.syncData(m_file.get());
        m_end = 0;
    } else if (damaged || m_end - m_waitingBytes > std::max(m_waitingBytes, CompactAtLeast)) {
        compact();
    }
}

// Takes the record at `offset` into the waiting list; its size, 0 when it
// is not an intact record.
std::uint64_t Outbox::applyRecord(const char* data, std::uint64_t offset, std::uint64_t available)
{
    const auto parsed = parse(data, available);
    if (!parsed)
        return 0;
    // A removal record retires every slot up to its number.
    if (parsed->type == RemovalRecord) {
        m_doneThrough = std::max(m_doneThrough, parsed->sequence);
        while (!m_slots.empty() && m_slots.front().sequence <= m_doneThrough) {
            m_waitingBytes -= recordSize(m_slots.front().length);
            m_slots.pop_front();
        }
    } else if (parsed->sequence > m_doneThrough
               && (m_slots.empty() || parsed->sequence > m_slots.back().sequence)) {
        m_slots.push_back({parsed->sequence, static_cast<OutboxKind>(parsed->kind), offset, parsed->length});
        m_waitingBytes += recordSize(parsed->length);
    }
    // Keeps sequence numbers rising across restarts, even past entries that were ignored.
    m_nextSequence = std::max(m_nextSequence, parsed->sequence + 1);
    return recordSize(parsed->length);
}

// Builds the bytes and writes them under the lock; the in-memory state changes only after the
// write succeeds.
bool Outbox::append(OutboxKind kind, std::string_view payload, const std::function<void()>& written)
{
    const std::string what = "A " + kindText(kind) + " could not be stored in the outbox and is lost: ";
    int fd = -1;
    {
        std::lock_guard lock(m_mutex);
        if (!m_file) {
            LogError(what + "the outbox cannot be used");
            return false;
        }
        if (payload.size() > MaxPayload) {
            LogError(what + "it is too large");
            return false;
        }
        const std::uint64_t size = recordSize(static_cast<std::uint32_t>(payload.size()));
        // The oldest make room; they are gone only once the new one is written.
        std::size_t drop = 0;
        std::uint64_t freed = 0;
        // For example, with maxEvents 3 and 3 waiting, one is dropped (3 - 1 + 1 = 3). The loop
        // ends when all are dropped, so an entry larger than maxBytes is still stored alone.
        while (drop < m_slots.size()
               && (m_slots.size() - drop + 1 > m_limits.maxEvents
                   || m_waitingBytes - freed + size > m_limits.maxBytes)) {
            freed += recordSize(m_slots[drop].length);
            ++drop;
        }
        std::string bytes;
        if (drop > 0)
            bytes = record(RemovalRecord, 0, m_slots[drop - 1].sequence, {});
        // The entry follows the removal record in the same write.
        const std::uint64_t entryOffset = m_end + bytes.size();
        bytes += record(EntryRecord, static_cast<std::uint8_t>(kind), m_nextSequence, payload);
        try {
            m_fs.writeAll(m_file.get(), bytes);
        } catch (const std::exception& e) {
            // What was stored before stays; the part of this record goes.
            try {
                // The dropped entries are still in m_slots here, so a failed write loses only the
                // new entry.
                m_fs.truncate(m_file.get(), m_end);
            } catch (const std::exception&) {
                try {
                    m_end = m_fs.statOf(m_file.get()).size; // the rest is skipped when read
                } catch (const std::exception&) {
                }
            }
            LogError(what + describe(e));
            return false;
        }
        if (drop > 0) {
            m_doneThrough = m_slots[drop - 1].sequence;
            m_slots.erase(m_slots.begin(), m_slots.begin() + static_cast<std::ptrdiff_t>(drop));
            m_waitingBytes -= freed;
            m_droppedUnreported += drop;
            reportDropsLocked(false);
        }
        m_slots.push_back({m_nextSequence++, kind, entryOffset, static_cast<std::uint32_t>(payload.size())});
        m_waitingBytes += size;
        m_end += bytes.size();
        // Copied under the lock, so the fdatasync below does not block front or remove.
        fd = m_file.get();
    }
    // Sending may start while the record goes to the disk: an entry the
    // cloud has taken is safe wherever it is.
    if (written)
        written();
    try {
        m_fs.syncData(fd);
    } catch (const std::exception& e) {
        LogError("A " + kindText(kind) + " could not be flushed to the disk (" + describe(e)
                 + "): it is lost if the service stops before it is sent");
        // The entry stays in m_slots and is still sent; only its durability is in doubt.
        return false;
    }
    return true;
}

// Returns a copy; the entry stays waiting until remove is called with its sequence.
std::optional<OutboxEntry> Outbox::front()
{
    std::lock_guard lock(m_mutex);
    while (!m_slots.empty()) {
        const Slot slot = m_slots.front();
        std::string bytes(recordSize(slot.length), '\0');
        try {
            std::uint64_t got = 0;
            while (got < bytes.size()) {
                const std::size_t n =
                    m_fs.readAt(m_file.get(), std::span<char>(bytes.data() + got, bytes.size() - got), slot.offset + got);
                if (n == 0)
                    break;
                got += n;
            }
            // parse re-checks the CRC, which catches bytes that changed on disk since load.
            if (got == bytes.size() && parse(bytes.data(), bytes.size()))
                return OutboxEntry{slot.sequence, slot.kind, bytes.substr(HeaderSize, slot.length)};
            LogError("Outbox: the " + kindText(slot.kind) + " at offset " + std::to_string(slot.offset)
                     + " no longer reads back intact and is dropped");
        } catch (const std::exception& e) {
            LogError("Outbox: the " + kindText(slot.kind) + " at offset " + std::to_string(slot.offset)
                     + " cannot be read and is dropped: " + describe(e));
        }
        m_slots.pop_front();
        m_waitingBytes -= recordSize(slot.length);
        m_doneThrough = slot.sequence;
        try {
            m_fs.writeAll(m_file.get(), record(RemovalRecord, 0, slot.sequence, {}));
            m_end += recordSize(0);
        } catch (const std::exception&) {
            // It is dropped again at the next start.
        }
    }
    return std::nullopt;
}

void Outbox::remove(std::uint64_t sequence)
{
    std::lock_guard lock(m_mutex);
    // Only the oldest entry can be removed; if append dropped it meanwhile, the front differs and
    // the call does nothing.
    if (m_slots.empty() || m_slots.front().sequence != sequence)
        return;
    m_waitingBytes -= recordSize(m_slots.front().length);
    m_slots.pop_front();
    m_doneThrough = sequence;
    // Not synced: after a power cut the entry is at worst sent again, and
    // the next append's flush takes this change to the disk with it.
    try {
        // Cutting the file back costs a journal commit at the next flush:
        // only once it has grown.
        if (m_slots.empty() && m_end >= CompactAtLeast) {
            // Nothing waits, so the whole file is dead and can be emptied.
            m_fs.truncate(m_file.get(), 0);
            m_end = 0;
            return;
        }
        m_fs.writeAll(m_file.get(), record(RemovalRecord, 0, sequence, {}));
        m_end += recordSize(0);
    } catch (const std::exception& e) {
        LogWarning("Outbox: a sent entry could not be marked done (" + describe(e)
                   + "); it may be sent again after a restart");
        try {
            // Re-reading the size keeps later offsets matched to the file after a partial write.
            m_end = m_fs.statOf(m_file.get()).size;
        } catch (const std::exception&) {
        }
        return;
    }
    if (m_end - m_waitingBytes > std::max(m_waitingBytes, CompactAtLeast))
        compact();
}

// Rewrites the file with the waiting entries only; on failure the old file
// stays as it is (it reads the same).
void Outbox::compact()
{
    try {
        // New offsets in `moved` count from 0; m_slots and m_end are switched only after the
        // commit, so a throw leaves them describing the old file.
        Platform::Fs::ReplacementFile replacement(m_fs, m_dir.get(), FileName, FilePermissions);
        std::deque<Slot> moved;
        std::uint64_t written = 0;
        std::string chunk;
        const auto flush = [&] {
            m_fs.writeAll(replacement.fd(), chunk);
            chunk.clear();
        };
        for (const Slot& slot : m_slots) {
            std::string bytes(recordSize(slot.length), '\0');
            std::uint64_t got = 0;
            while (got < bytes.size()) {
                const std::size_t n = m_fs.readAt(m_file.get(), std::span<char>(bytes.data() + got, bytes.size() - got),
                                                  slot.offset + got);
                if (n == 0)
                    throw std::system_error(EIO, std::generic_category(), "short read");
                got += n;
            }
            moved.push_back({slot.sequence, slot.kind, written, slot.length});
            written += bytes.size();
            chunk += bytes;
            if (chunk.size() >= CopyChunk)
                flush();
        }
        flush();
        m_fs.syncData(replacement.fd());
        replacement.commit();
        // Syncs the directory so the replacement's entry reaches the disk too.
        m_fs.sync(m_dir.get());
        // Reopened by name, so m_file refers to the new file.
        m_file = m_fs.openFileAt(m_dir.get(), FileName, Platform::Fs::OpenFor::ReadAppendCreate, FilePermissions);
        m_slots = std::move(moved);
        m_end = written;
    } catch (const std::exception& e) {
        LogWarning("Outbox: the file could not be rewritten without its done entries: " + describe(e));
    }
}

std::size_t Outbox::waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_slots.size();
}

std::uint64_t Outbox::waitingBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_waitingBytes;
}

void Outbox::reportDrops()
{
    std::lock_guard lock(m_mutex);
    reportDropsLocked(false);
}

void Outbox::reportDropsLocked(bool force)
{
    if (m_droppedUnreported == 0)
        return;
    const auto now = m_clock.steadyNow();
    // Drops accumulate between reports. The first report comes at once; later ones wait a minute
    // from the last, unless forced by the destructor.
    if (!force && m_lastDropReport && now - *m_lastDropReport < DropReportInterval)
        return;
    LogWarning("Outbox full (at most " + std::to_string(m_limits.maxEvents) + " events and "
               + std::to_string(m_limits.maxBytes) + " bytes): the oldest " + std::to_string(m_droppedUnreported)
               + " events were dropped unsent");
    m_droppedUnreported = 0;
    m_lastDropReport = now;
}

} // namespace Cartivo::Cloud
