// The outbox file on its own: what survives a reopen, a record cut short by
// a power cut, damaged bytes in the middle, a full disk and the limits.

#include "service/cloud/Outbox.h"

#include "../../common/history/HistoryTestSupport.h"
#include "platform/clock/FakeClock.h"
#include "support/ProgramLog.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

namespace Cartivo::Cloud {
namespace {

using Cartivo::Test::FaultyFileSystem;
using Cartivo::Test::LogCapture;

// Each payload is "event-" and n, followed by n % 7 dots, so records differ in length. For
// example, payload(9) is "event-9.." and payload(7) has no dots.
std::string payload(int n)
{
    return "event-" + std::to_string(n) + std::string(static_cast<std::size_t>(n % 7), '.');
}

// This is the size on disk of the record for payload(n): header, payload and trailer. The tests
// build file offsets and cut lengths from it. For example, record 2 starts at recordBytes(1).
std::uint64_t recordBytes(int n)
{
    return Outbox::HeaderSize + payload(n).size() + Outbox::TrailerSize;
}

// Each open() builds a new Outbox over the same folder, faulty file system and fake clock.
// Resetting one and opening again therefore stands for a service restart over the same file.
class OutboxTest : public ::testing::Test {
protected:
    std::unique_ptr<Outbox> open(OutboxLimits limits = {})
    {
        return std::make_unique<Outbox>(m_fs, m_folder.path(), limits, m_clock);
    }
    std::filesystem::path file() const { return m_folder.path() / Outbox::FileName; }

    // Everything waiting, oldest first; removes each.
    static std::vector<std::string> drain(Outbox& outbox)
    {
        std::vector<std::string> out;
        // front() yields the oldest waiting entry until none is left. Removing by its sequence
        // number is what moves front() on to the next one.
        while (auto entry = outbox.front()) {
            out.push_back(entry->payload);
            outbox.remove(entry->sequence);
        }
        return out;
    }

    static std::vector<std::string> payloads(std::initializer_list<int> numbers)
    {
        std::vector<std::string> out;
        for (int n : numbers)
            out.push_back(payload(n));
        return out;
    }

    // This appends payload(1) to payload(count) as drawer events. A failed ASSERT here returns
    // only from this helper, not from the calling test.
    void appendAll(Outbox& outbox, int count)
    {
        for (int n = 1; n <= count; ++n)
            ASSERT_TRUE(outbox.append(OutboxKind::DrawerEvent, payload(n)));
    }

    Cartivo::Test::TempFolder m_folder;
    FaultyFileSystem m_fs;
    Platform::FakeClock m_clock;
};

TEST_F(OutboxTest, WhatWaitsSurvivesAReopenInOrderAndLeavesOnlyWhenRemoved)
{
    {
        auto outbox = open();
        appendAll(*outbox, 4);
        ASSERT_TRUE(outbox->append(OutboxKind::BatteryHealth, "health"));
        const auto first = outbox->front();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->payload, payload(1));
        outbox->remove(first->sequence);
        outbox->remove(first->sequence); // again: nothing more leaves
        // Four drawer events and one battery-health record were appended, one was removed, and the
        // repeated removal changed nothing, so 4 wait.
        EXPECT_EQ(outbox->waiting(), 4u);
    }
    auto outbox = open();
    EXPECT_EQ(outbox->waiting(), 4u);
    ASSERT_TRUE(outbox->append(OutboxKind::DrawerEvent, payload(6)));
    const auto second = outbox->front();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->kind, OutboxKind::DrawerEvent);
    std::vector<std::string> expected = payloads({2, 3, 4});
    expected.push_back("health");
    expected.push_back(payload(6));
    EXPECT_EQ(drain(*outbox), expected);
    // The outbox is closed first, so the reopen reads only what reached the file.
    outbox.reset();
    // Nothing waits: the file is cut back to nothing.
    EXPECT_EQ(open()->waiting(), 0u);
    EXPECT_EQ(std::filesystem::file_size(file()), 0u);
    // Only the owner may read and write the emptied file.
    EXPECT_EQ((std::filesystem::status(file()).permissions() & std::filesystem::perms::all),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A power cut during an append leaves part of the last record: it is cut
// off, every earlier record stays, and appending goes on after them.
TEST_F(OutboxTest, ARecordCutShortAtTheEndIsDropped)
{
    // Each missing length cuts only into record 3, from a single byte up to all but one byte.
    // Cutting all but HeaderSize bytes leaves just its header. Every case must therefore leave
    // exactly records 1 and 2.
    const std::uint64_t whole = recordBytes(1) + recordBytes(2) + recordBytes(3);
    for (const std::uint64_t missing :
         {std::uint64_t{1}, std::uint64_t{Outbox::TrailerSize}, recordBytes(3) - Outbox::HeaderSize,
          recordBytes(3) - 3, recordBytes(3) - 1}) {
        SCOPED_TRACE(missing);
        // Every case starts from an empty folder, so one case's file cannot affect the next.
        std::filesystem::remove(file());
        appendAll(*open(), 3);
        std::filesystem::resize_file(file(), whole - missing);
        const LogCapture log;
        auto outbox = open();
        EXPECT_NE(log.text().find("Outbox: the last record was cut short"), std::string::npos) << log.text();
        EXPECT_EQ(std::filesystem::file_size(file()), recordBytes(1) + recordBytes(2));
        ASSERT_TRUE(outbox->append(OutboxKind::DrawerEvent, payload(4)));
        outbox.reset();
        EXPECT_EQ(drain(*open()), payloads({1, 2, 4}));
    }
}

// Damaged bytes between good records: skipped with a log line, the rest
// still sent, never a crash; the file is rewritten without them.
TEST_F(OutboxTest, ADamagedRecordInTheMiddleIsSkipped)
{
    // `second` is the offset where record 2 begins. The cases place magic at 0, type at 4, length
    // at 8 to 11 and sequence from 12 within the header. Payload(2) is 9 bytes, so "one more"
    // writes 10.
    const std::uint64_t second = recordBytes(1);
    struct Case {
        const char* what;
        std::uint64_t offset;
        char value;
    };
    const std::vector<Case> cases{
        {"magic", second, 'X'},
        {"type", second + 4, 7},
        {"length, far past the end", second + 11, 0x7f},
        {"length, one more", second + 8, static_cast<char>(payload(2).size() + 1)},
        {"sequence", second + 12, 0x55},
        {"payload", second + Outbox::HeaderSize + 2, '#'},
        {"checksum", second + recordBytes(2) - 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(file());
        appendAll(*open(), 4);
        {
            // Opening for both input and output keeps the file's contents. A single byte is
            // overwritten in place and the length stays the same.
            std::fstream f(file(), std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(static_cast<std::streamoff>(c.offset));
            f.put(c.value);
        }
        const LogCapture log;
        auto outbox = open();
        EXPECT_NE(log.text().find("Outbox: a damaged record was skipped: " + std::to_string(recordBytes(2))
                                  + " bytes at offset " + std::to_string(second)),
                  std::string::npos)
            << log.text();
        EXPECT_EQ(outbox->waiting(), 3u);
        outbox.reset();
        // The first open rewrote the file without the damaged record, so the second open must not
        // report it again.
        const LogCapture again;
        EXPECT_EQ(drain(*open()), payloads({1, 3, 4}));
        EXPECT_EQ(again.text().find("damaged"), std::string::npos) << "logged once: " << again.text();
    }
}

// A full disk: the new event is refused and its loss logged; everything
// stored before stays, and the next event after space came back is stored.
// A flush that fails keeps the event for the sender, with an error.
TEST_F(OutboxTest, AFullDiskLosesOnlyTheNewEvent)
{
    struct Case {
        const char* operation;
        int error;
        const char* logged;
        std::vector<std::string> kept;
    };
    // With ENOSPC the write of payload 3 fails, leaving 1, 2 and 4. With EIO only the flush fails,
    // so payload 3 stays in the file and all four survive.
    const std::vector<Case> cases{
        {"writeAll", ENOSPC,
         "A drawer event could not be stored in the outbox and is lost: No space left on device", payloads({1, 2, 4})},
        {"syncData", EIO,
         "A drawer event could not be flushed to the disk (Input/output error): it is lost if the service stops "
         "before it is sent",
         payloads({1, 2, 3, 4})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        std::filesystem::remove(file());
        auto outbox = open();
        appendAll(*outbox, 2);
        m_fs.reset();
        m_fs.failOperation(c.operation, 1, c.error);
        const LogCapture log;
        EXPECT_FALSE(outbox->append(OutboxKind::DrawerEvent, payload(3)));
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
        // payload(4) is not appended yet, so one fewer than `kept` waits: 2 for writeAll, 3 for
        // syncData.
        EXPECT_EQ(outbox->waiting(), c.kept.size() - 1);
        m_fs.reset();
        ASSERT_TRUE(outbox->append(OutboxKind::DrawerEvent, payload(4)));
        outbox.reset();
        const LogCapture reopened;
        EXPECT_EQ(drain(*open()), c.kept);
        // This text matches "Outbox: a damaged record...". The records written around the failure
        // must read back as sound.
        EXPECT_EQ(reopened.text().find("Outbox: a"), std::string::npos) << reopened.text();
    }
}

TEST_F(OutboxTest, AtTheLimitsTheOldestAreDroppedAndCountedOnceAMinute)
{
    struct Case {
        const char* what;
        OutboxLimits limits;
    };
    // Both limits end up holding records 4 to 6. In the bytes case, appending 4 drops 1, appending
    // 5 drops 2 and appending 6 drops 3. This works because records 1 to 3 have shorter payloads,
    // and the total after dropping 3 equals the limit exactly.
    const std::vector<Case> cases{
        {"events", OutboxLimits{3, 1024 * 1024}},
        {"bytes", OutboxLimits{100, recordBytes(4) + recordBytes(5) + recordBytes(6)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(file());
        const LogCapture log;
        {
            auto outbox = open(c.limits);
            appendAll(*outbox, 5);
            EXPECT_NE(log.text().find("Outbox full"), std::string::npos) << log.text();
            // Only the first drop, made while appending 4, is logged at once. The drops made while
            // appending 5 and 6 are counted and held back.
            EXPECT_NE(log.text().find("the oldest 1 events were dropped unsent"), std::string::npos) << log.text();
            // Within the minute the next drop is only counted.
            ASSERT_TRUE(outbox->append(OutboxKind::DrawerEvent, payload(6)));
            outbox->reportDrops();
            const std::string text = log.text();
            EXPECT_EQ(text.find("Outbox full", text.find("Outbox full") + 1), std::string::npos) << text;
            // Advancing past the minute lets reportDrops log the two drops it held back.
            m_clock.advance(std::chrono::seconds(61));
            outbox->reportDrops();
            EXPECT_NE(log.text().find("the oldest 2 events were dropped unsent"), std::string::npos) << log.text();
            EXPECT_EQ(outbox->waiting(), 3u);
        }
        EXPECT_EQ(drain(*open(c.limits)), payloads({4, 5, 6}));
    }
}

// Removal records and sent entries do not pile up behind a slow backlog.
TEST_F(OutboxTest, TheFileIsRewrittenWhenDoneEntriesOutweighTheWaitingOnes)
{
    // 300 records of about 8 KB make roughly 2.4 MB. After 250 are removed, the 50 waiting take
    // about 400 KB. A file under 1.5 MiB shows that the removed entries and removal records were
    // rewritten away.
    const std::string big(8000, 'x');
    auto outbox = open();
    for (int n = 0; n < 300; ++n)
        ASSERT_TRUE(outbox->append(OutboxKind::DrawerEvent, big + std::to_string(n)));
    for (int n = 0; n < 250; ++n) {
        const auto entry = outbox->front();
        ASSERT_TRUE(entry);
        outbox->remove(entry->sequence);
    }
    EXPECT_LT(std::filesystem::file_size(file()), 1536u * 1024u);
    EXPECT_EQ(outbox->waiting(), 50u);
    outbox.reset();
    const auto rest = drain(*open());
    ASSERT_EQ(rest.size(), 50u);
    // The 250 removals took the oldest entries, so the survivors run from 250 to 299, still in
    // order after the reopen.
    EXPECT_EQ(rest.front(), big + "250");
    EXPECT_EQ(rest.back(), big + "299");
}

} // namespace
} // namespace Cartivo::Cloud
