// The nl80211 decoders and the scan wait on messages built byte by byte
// here, as the kernel sends them: no wireless device is needed.
#include "platform/clock/FakeClock.h"
#include "platform/wlan/nl80211/Nl80211Messages.h"
#include "platform/wlan/nl80211/ScanWait.h"

#include <gtest/gtest.h>
#include <linux/nl80211.h>

#include <deque>

namespace Cartivo::Platform::Wlan {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fields are written low byte first, so 28 becomes the bytes 1c 00.
void putU16(Bytes& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void putU32(Bytes& out, std::uint32_t v)
{
    putU16(out, static_cast<std::uint16_t>(v));
    putU16(out, static_cast<std::uint16_t>(v >> 16));
}

// One attribute: length, type, payload, padding to four bytes.
Bytes attr(std::uint16_t type, const Bytes& payload, bool nested = false)
{
    Bytes out;
    // The length counts the 4-byte header and the payload but not the padding: a 6-byte BSSID
    // gives 10, and two zero bytes then pad it to 12.
    putU16(out, static_cast<std::uint16_t>(4 + payload.size()));
    // Bit 0x8000 of the type marks an attribute whose payload is itself a list of attributes, as
    // the BSS entry is.
    putU16(out, static_cast<std::uint16_t>(type | (nested ? 0x8000 : 0)));
    out.insert(out.end(), payload.begin(), payload.end());
    while (out.size() % 4)
        out.push_back(0);
    return out;
}
Bytes u32(std::uint32_t v)
{
    Bytes out;
    putU32(out, v);
    return out;
}
Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// netlink header (type: the nl80211 family id 28) + generic header + attributes.
Bytes message(std::uint8_t command, const Bytes& attributes)
{
    Bytes out;
    // The total length covers the 16-byte netlink header, the 4-byte generic header and the
    // attributes.
    putU32(out, static_cast<std::uint32_t>(16 + 4 + attributes.size()));
    putU16(out, 28);
    putU16(out, 0x2); // NLM_F_MULTI
    putU32(out, 7);
    putU32(out, 0);
    // Generic header: the nl80211 command, version 1, then two reserved zero bytes.
    out.push_back(command);
    out.push_back(1);
    putU16(out, 0);
    out.insert(out.end(), attributes.begin(), attributes.end());
    return out;
}

// A scan-result message as one BSS entry arrives: generation and interface index at the top, then
// the nested BSS. It holds the BSSID, a 2412 MHz frequency and, when given, the signal in mBm and
// the status.
Bytes bssMessage(const Bytes& bssid, std::optional<std::int32_t> mbm, std::optional<std::uint32_t> status)
{
    Bytes inner = attr(NL80211_BSS_BSSID, bssid);
    inner = join({inner, attr(NL80211_BSS_FREQUENCY, u32(2412))});
    if (mbm)
        inner = join({inner, attr(NL80211_BSS_SIGNAL_MBM, u32(static_cast<std::uint32_t>(*mbm)))});
    if (status)
        inner = join({inner, attr(NL80211_BSS_STATUS, u32(*status))});
    return message(NL80211_CMD_NEW_SCAN_RESULTS,
                   join({attr(NL80211_ATTR_GENERATION, u32(5)), attr(NL80211_ATTR_IFINDEX, u32(3)),
                         attr(NL80211_ATTR_BSS, inner, true)}));
}

const Bytes Mac = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};

TEST(Nl80211Messages, DecodesABssEntry)
{
    // -6200 mBm is -62 dBm.
    const auto bss = decodeBss(bssMessage(Mac, -6200, NL80211_BSS_STATUS_ASSOCIATED));
    ASSERT_TRUE(bss);
    EXPECT_EQ(macText(bss->bssid), "00:1a:2b:3c:4d:5e");
    EXPECT_EQ(bss->signalMbm, -6200);
    EXPECT_TRUE(bss->associated);

    const auto seen = decodeBss(bssMessage(Mac, std::nullopt, NL80211_BSS_STATUS_AUTHENTICATED));
    ASSERT_TRUE(seen);
    // With no signal attribute, signalMbm stays empty, and an authenticated but not associated
    // status leaves associated false.
    EXPECT_FALSE(seen->signalMbm);
    EXPECT_FALSE(seen->associated);
}

TEST(Nl80211Messages, RejectsMessagesThatDoNotHoldTogether)
{
    const Bytes good = bssMessage(Mac, -6200, std::nullopt);
    Bytes longerThanGiven = good;
    // Only the low byte of the 32-bit length is replaced, so the header now claims eight bytes
    // more than the buffer holds.
    longerThanGiven[0] = static_cast<std::uint8_t>(good.size() + 8);
    Bytes badAttributeLength = good;
    // Byte 20 is the low byte of the first attribute's length, right after the 16 + 4 header
    // bytes; 255 runs past the end of the message.
    badAttributeLength[20] = 0xff; // the first attribute claims more than the message holds
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"header only", Bytes(good.begin(), good.begin() + 16)},
        {"cut in the middle", Bytes(good.begin(), good.begin() + 40)},
        {"length beyond the bytes", longerThanGiven},
        {"attribute beyond the message", badAttributeLength},
        {"five-byte BSSID", bssMessage({1, 2, 3, 4, 5}, -6000, std::nullopt)},
        {"no BSS", message(NL80211_CMD_NEW_SCAN_RESULTS, attr(NL80211_ATTR_IFINDEX, u32(3)))},
        {"other command", message(NL80211_CMD_NEW_INTERFACE, attr(NL80211_ATTR_IFINDEX, u32(3)))},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(decodeBss(c.bytes)) << c.what;
}

TEST(Nl80211Messages, DecodesInterfacesAndScanEvents)
{
    const auto wlan = decodeInterface(message(
        NL80211_CMD_NEW_INTERFACE, join({attr(NL80211_ATTR_IFINDEX, u32(4)),
                                         attr(NL80211_ATTR_IFNAME, Bytes{'w', 'l', 'p', '2', 's', '0', 0})})));
    ASSERT_TRUE(wlan);
    EXPECT_EQ(wlan->index, 4u);
    EXPECT_EQ(wlan->name, "wlp2s0");
    EXPECT_FALSE(decodeInterface(message(NL80211_CMD_NEW_INTERFACE, attr(NL80211_ATTR_WIPHY, u32(0)))));

    const Bytes done = message(NL80211_CMD_NEW_SCAN_RESULTS, attr(NL80211_ATTR_IFINDEX, u32(4)));
    const Bytes aborted = message(NL80211_CMD_SCAN_ABORTED, attr(NL80211_ATTR_IFINDEX, u32(4)));
    // A scan event needs both an ending command and a matching interface index; a trigger for the
    // right interface is not an end.
    EXPECT_EQ(decodeScanEvent(done, 4), ScanEvent::Completed);
    EXPECT_EQ(decodeScanEvent(aborted, 4), ScanEvent::Aborted);
    EXPECT_FALSE(decodeScanEvent(done, 5)) << "another interface's scan";
    EXPECT_FALSE(decodeScanEvent(message(NL80211_CMD_TRIGGER_SCAN, attr(NL80211_ATTR_IFINDEX, u32(4))), 4));
}

TEST(Nl80211Messages, QualityIsLinearFromMinus100ToMinus50Dbm)
{
    const struct {
        std::int32_t mbm;
        std::uint32_t quality;
    } cases[] = {{-12000, 0}, {-10000, 0}, {-9950, 1}, {-7500, 50}, {-6200, 76}, {-5050, 99},
                 {-5000, 100}, {-3000, 100}, {0, 100}};
    for (const auto& c : cases)
        EXPECT_EQ(qualityFromMbm(c.mbm), c.quality) << c.mbm;
}

TEST(Nl80211Messages, CollectsSamplesKeepingTheFirstOfARepeatedBssid)
{
    const std::vector<Nl80211Bss> list = {
        {{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}, -7500, false},
        {{0xaa, 0xbb, 0xcc, 0x00, 0x00, 0x01}, -5500, true},
        {{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}, -4000, false}, // the same BSS on a second PHY
        {{0x02, 0x00, 0x00, 0x00, 0x00, 0x09}, std::nullopt, false},
    };
    std::string connected;
    WlanSamples samples = {{"stale", 1}};
    // collectSamples replaces the whole map, dropping "stale", and keys each entry by MAC text
    // with its quality: -7500 gives 50, -5500 gives 90, and no signal gives 0. It keeps the first
    // entry of a repeated BSSID, so 50 is not overwritten by the 100 that -4000 would give. The
    // associated entry's MAC goes into connected.
    collectSamples(list, connected, samples);
    EXPECT_EQ(samples, (WlanSamples{{"00:1a:2b:3c:4d:5e", 50}, {"aa:bb:cc:00:00:01", 90}, {"02:00:00:00:00:09", 0}}));
    EXPECT_EQ(connected, "aa:bb:cc:00:00:01");

    // Present but not connected: samples, and the connected MAC untouched.
    std::string none;
    // With only list[0], which is not associated, samples holds a single entry and none stays
    // empty.
    collectSamples({list[0]}, none, samples);
    EXPECT_EQ(samples.size(), 1u);
    EXPECT_EQ(none, "");
}

// The scan wait: a scripted group of messages, and time that passes only
// when the reader waits without a message.
struct ScriptedGroup {
    FakeClock clock;
    std::deque<Bytes> messages;
    int reads = 0;
    // The returned reader holds this, so it must not outlive the group. Each call counts a read.
    // An empty queue acts as a wait that found nothing and moves the clock by the whole time left;
    // a queued message costs 100 ms.
    NextScanMessage reader()
    {
        return [this](std::chrono::milliseconds left) -> std::optional<Bytes> {
            ++reads;
            if (messages.empty()) {
                clock.advance(left);
                return std::nullopt;
            }
            Bytes next = messages.front();
            messages.pop_front();
            clock.advance(std::chrono::milliseconds(100));
            return next;
        };
    }
};

TEST(ScanWait, EndsOnOurInterfacesCompletionOrAbort)
{
    const struct {
        std::uint8_t command;
        ScanWaitEnd end;
    } cases[] = {{NL80211_CMD_NEW_SCAN_RESULTS, ScanWaitEnd::Completed},
                 {NL80211_CMD_SCAN_ABORTED, ScanWaitEnd::Aborted}};
    for (const auto& c : cases) {
        ScriptedGroup group;
        // Before the end event come a scan trigger on interface 3, a result for interface 9 and
        // two bytes that decode as nothing. None of these may end the wait, and the last message
        // must stay unread.
        group.messages = {message(NL80211_CMD_TRIGGER_SCAN, attr(NL80211_ATTR_IFINDEX, u32(3))),
                          message(NL80211_CMD_NEW_SCAN_RESULTS, attr(NL80211_ATTR_IFINDEX, u32(9))),
                          {0x01, 0x02},
                          message(c.command, attr(NL80211_ATTR_IFINDEX, u32(3))),
                          message(NL80211_CMD_NEW_SCAN_RESULTS, attr(NL80211_ATTR_IFINDEX, u32(3)))};
        EXPECT_EQ(waitForScanEnd(group.reader(), 3, group.clock, std::chrono::seconds(10)), c.end);
        EXPECT_EQ(group.messages.size(), 1u) << "stops at the first event of its interface";
    }
}

TEST(ScanWait, GivesUpAtTheBound)
{
    ScriptedGroup group;
    group.messages = {message(NL80211_CMD_NEW_SCAN_RESULTS, attr(NL80211_ATTR_IFINDEX, u32(9)))};
    const auto start = group.clock.steadyNow();
    // Trace: the first read returns the interface-9 message at 100 ms. The second finds the queue
    // empty and advances the 9900 ms left, reaching the 10 s bound exactly, so there are two reads
    // and the result is TimedOut.
    EXPECT_EQ(waitForScanEnd(group.reader(), 3, group.clock, std::chrono::seconds(10)), ScanWaitEnd::TimedOut);
    EXPECT_EQ(group.clock.steadyNow() - start, std::chrono::seconds(10));
    EXPECT_EQ(group.reads, 2);
}

} // namespace
} // namespace Cartivo::Platform::Wlan
