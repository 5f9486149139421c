#pragma once
// The outbox: drawer events and battery-health results on their way to the
// cloud, kept in one file in the service's state folder so that a cloud
// outage, a restart, a crash or a power cut loses none of them.
//
// The file is a sequence of records, each
//
//   magic "CXOB" | type (1 byte) | kind (1 byte) | 0 (2 bytes) |
//   payload length (4 bytes) | sequence number (8 bytes) | payload | CRC-32
//
// (integers little-endian, the CRC over everything before it). An entry
// record (type 1) holds one message as it goes on the wire, without the API
// key; its sequence numbers rise through the file and across restarts. A
// removal record (type 2, no payload) says that every entry up to its
// sequence number is done: sent with a success answer, or dropped at the
// size limit. Entries leave in order, oldest first, so one number says it.
//
// append() returns only after the record is on the disk (fdatasync). When
// the last waiting entry is removed from a file of 1 MiB or more the file is
// cut back to nothing; when removal records and done entries take more room
// than the waiting ones (and at least 1 MiB) it is rewritten with only the
// waiting entries.
//
// Reading at open: a damaged record at the end (a power cut during an
// append) is cut off; damaged bytes between good records are skipped (and
// the file rewritten without them). Each is logged; nothing is thrown.
//
// Thread-safe: one thread appends while another sends and removes.

#include "platform/fs/FileSystem.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace Cartivo::Platform {
class Clock;
}

namespace Cartivo::Cloud {

// What an entry holds (stored in the record's kind byte).
enum class OutboxKind : std::uint8_t { DrawerEvent = 1, BatteryHealth = 2 };

struct OutboxLimits {
    static constexpr std::uint64_t DefaultMaxEvents = 100'000;
    static constexpr std::uint64_t DefaultMaxBytes = 64ull * 1024 * 1024;
    std::uint64_t maxEvents = DefaultMaxEvents; // waiting entries
    std::uint64_t maxBytes = DefaultMaxBytes;   // their records' bytes
};

struct OutboxEntry {
    std::uint64_t sequence = 0;
    OutboxKind kind = OutboxKind::DrawerEvent;
    std::string payload;
};

class Outbox {
public:
    static constexpr const char* FileName = "outbox";
    // A payload longer than this is refused (a message is a few hundred bytes).
    static constexpr std::uint32_t MaxPayload = 1024 * 1024;
    static constexpr std::size_t HeaderSize = 20;
    static constexpr std::size_t TrailerSize = 4;

    // Opens (creates) `folder`/outbox, making the folder when missing, and
    // reads what waits there. fs and clock are borrowed for the object's
    // life. When the file cannot be opened every append fails (logged);
    // nothing is thrown.
    Outbox(Platform::Fs::FileSystem& fs, std::filesystem::path folder, OutboxLimits limits,
           const Platform::Clock& clock);
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // Stores the message on the disk; true once it is there (fdatasync). At
    // the limits the oldest waiting entries are dropped first (counted in a
    // warning at most once a minute). `written`, when given, runs once the
    // entry is in the file and front() can give it, before the flush (the
    // sender may start at once). False, with an error logged, when it could
    // not be written (a full disk: it is lost, the file keeps everything
    // stored before) or not flushed (it stays and is sent, but a stop before
    // that loses it).
    bool append(OutboxKind kind, std::string_view payload, const std::function<void()>& written = {});

    // The oldest waiting entry, nullopt when none waits. An entry whose
    // bytes cannot be read back is dropped with an error and the next one
    // is returned.
    std::optional<OutboxEntry> front();
    // The entry `sequence` is done (its success answer came). Nothing
    // happens when it is no longer waiting (dropped at the limit meanwhile).
    void remove(std::uint64_t sequence);

    std::size_t waiting() const;
    std::uint64_t waitingBytes() const;
    // Logs the drops counted since the last report when a minute has passed.
    void reportDrops();

    std::filesystem::path path() const { return m_folder / FileName; }

private:
    struct Slot {
        std::uint64_t sequence;
        OutboxKind kind;
        std::uint64_t offset; // of the record
        std::uint32_t length; // of the payload
    };
    static std::uint64_t recordSize(std::uint32_t payload) { return HeaderSize + payload + TrailerSize; }

    void open();
    void load();
    std::uint64_t applyRecord(const char* data, std::uint64_t offset, std::uint64_t available);
    void compact();
    void reportDropsLocked(bool force);

    Platform::Fs::FileSystem& m_fs;
    const std::filesystem::path m_folder;
    const OutboxLimits m_limits;
    const Platform::Clock& m_clock;

    mutable std::mutex m_mutex;
    Platform::Fs::Descriptor m_dir;
    Platform::Fs::Descriptor m_file;
    std::deque<Slot> m_slots;         // waiting, oldest first
    std::uint64_t m_waitingBytes = 0; // their records' sizes
    std::uint64_t m_end = 0;          // the file's size
    std::uint64_t m_doneThrough = 0;  // highest sequence done
    std::uint64_t m_nextSequence = 1;
    std::uint64_t m_droppedUnreported = 0;
    std::optional<std::chrono::steady_clock::time_point> m_lastDropReport;
};

} // namespace Cartivo::Cloud
