/*
 * Decodes raw nl80211 messages into plain structs with libnl's parsers, without touching a socket.
 * Each decoder copies its bytes into a Message, which checks that one whole netlink message with a
 * generic netlink header is there. parseTop then splits the top-level attributes under a shared
 * policy, and decodeBss goes one level deeper into the nested BSS attribute. collectSamples turns
 * the decoded BSS list into the scan outputs. Each static policy table is filled once, on first
 * use, by a lambda that initialises a static flag.
 */
#include "platform/wlan/nl80211/Nl80211Messages.h"

#include <linux/nl80211.h>
#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

#include <cstring>
#include <vector>

namespace Cartivo::Platform::Wlan {

namespace {

// A copy of the message in storage aligned for the netlink headers (a new
// heap block), checked to hold one whole message and the generic netlink
// header. libnl's parsers then read only inside nlmsg_len.
class Message {
public:
    // The vector copy gives storage aligned for nlmsghdr, which the caller's span need not be;
    // m_size keeps the byte count that header() checks against.
    explicit Message(std::span<const std::uint8_t> bytes) : m_storage(bytes.begin(), bytes.end()), m_size(bytes.size())
    {
    }

    // The header when the bytes hold one well-formed generic netlink message.
    nlmsghdr* header()
    {
        // Fewer bytes than a netlink header cannot be read as one, and nlmsg_ok below needs the
        // whole header before it can read nlmsg_len.
        if (m_size < sizeof(nlmsghdr))
            return nullptr;
        auto* hdr = reinterpret_cast<nlmsghdr*>(m_storage.data());
        // nlmsg_ok rejects an nlmsg_len larger than the bytes held or smaller than the header;
        // genlmsg_valid_hdr with 0 checks there is room for the generic header with no family
        // header after it.
        int remaining = static_cast<int>(m_size);
        if (!nlmsg_ok(hdr, remaining) || !genlmsg_valid_hdr(hdr, 0))
            return nullptr;
        return hdr;
    }

    // Precondition: header() returned non-null. Each decoder checks this before calling, because
    // the command byte sits in the genlmsghdr right after the netlink header.
    std::uint8_t command()
    {
        return static_cast<genlmsghdr*>(nlmsg_data(header()))->cmd;
    }

private:
    std::vector<std::uint8_t> m_storage;
    std::size_t m_size;
};

using Attributes = std::array<nlattr*, NL80211_ATTR_MAX + 1>;

// Fills attrs by attribute type; anything the message lacks stays null. The policy types IFINDEX
// as u32, IFNAME as a string and BSS as nested, so a malformed one of these makes the whole parse
// fail and return false.
bool parseTop(nlmsghdr* hdr, Attributes& attrs)
{
    static nla_policy policy[NL80211_ATTR_MAX + 1] = {};
    // A function-local static initialiser runs once even when the first callers are concurrent, so
    // the policy table is filled exactly once.
    static const bool filled = [] {
        policy[NL80211_ATTR_IFINDEX].type = NLA_U32;
        policy[NL80211_ATTR_IFNAME].type = NLA_STRING;
        policy[NL80211_ATTR_BSS].type = NLA_NESTED;
        return true;
    }();
    (void)filled;
    // Cleared first so that every attribute the message lacks reads as null.
    attrs.fill(nullptr);
    return genlmsg_parse(hdr, 0, attrs.data(), NL80211_ATTR_MAX, policy) == 0;
}

} // namespace

std::optional<Nl80211Interface> decodeInterface(std::span<const std::uint8_t> bytes)
{
    Message message(bytes);
    nlmsghdr* hdr = message.header();
    // Only NEW_INTERFACE carries an interface. Any other message in the dump, or a malformed one,
    // gives nullopt rather than an error.
    if (!hdr || message.command() != NL80211_CMD_NEW_INTERFACE)
        return std::nullopt;
    Attributes attrs;
    if (!parseTop(hdr, attrs) || !attrs[NL80211_ATTR_IFINDEX])
        return std::nullopt;
    Nl80211Interface result;
    result.index = nla_get_u32(attrs[NL80211_ATTR_IFINDEX]);
    if (nlattr* name = attrs[NL80211_ATTR_IFNAME]) {
        // The policy checked the terminating NUL; stop at it.
        const char* text = static_cast<const char*>(nla_data(name));
        // The name ends at the first NUL inside the payload. For example, a payload "wlan0\0" of
        // length 6 gives the five-character name.
        result.name.assign(text, strnlen(text, static_cast<std::size_t>(nla_len(name))));
    }
    return result;
}

std::optional<ScanEvent> decodeScanEvent(std::span<const std::uint8_t> bytes, std::uint32_t ifindex)
{
    Message message(bytes);
    nlmsghdr* hdr = message.header();
    if (!hdr)
        return std::nullopt;
    const std::uint8_t command = message.command();
    // Any other command on the scan group, such as the notice that a scan was triggered, is not an
    // end of scan and is skipped.
    if (command != NL80211_CMD_NEW_SCAN_RESULTS && command != NL80211_CMD_SCAN_ABORTED)
        return std::nullopt;
    Attributes attrs;
    // An event without an interface index, or with another interface's index, is treated as not
    // ours.
    if (!parseTop(hdr, attrs) || !attrs[NL80211_ATTR_IFINDEX] || nla_get_u32(attrs[NL80211_ATTR_IFINDEX]) != ifindex)
        return std::nullopt;
    return command == NL80211_CMD_NEW_SCAN_RESULTS ? ScanEvent::Completed : ScanEvent::Aborted;
}

std::optional<Nl80211Bss> decodeBss(std::span<const std::uint8_t> bytes)
{
    Message message(bytes);
    nlmsghdr* hdr = message.header();
    if (!hdr || message.command() != NL80211_CMD_NEW_SCAN_RESULTS)
        return std::nullopt;
    Attributes attrs;
    if (!parseTop(hdr, attrs) || !attrs[NL80211_ATTR_BSS])
        return std::nullopt;

    // minlen makes the parser reject a BSSID shorter than six bytes. The check after parsing also
    // rejects a longer one, so only exactly six is accepted.
    static nla_policy policy[NL80211_BSS_MAX + 1] = {};
    static const bool filled = [] {
        policy[NL80211_BSS_BSSID].minlen = 6;
        policy[NL80211_BSS_SIGNAL_MBM].type = NLA_U32;
        policy[NL80211_BSS_STATUS].type = NLA_U32;
        return true;
    }();
    (void)filled;
    std::array<nlattr*, NL80211_BSS_MAX + 1> bss{};
    if (nla_parse_nested(bss.data(), NL80211_BSS_MAX, attrs[NL80211_ATTR_BSS], policy) != 0
        || !bss[NL80211_BSS_BSSID] || nla_len(bss[NL80211_BSS_BSSID]) != 6)
        return std::nullopt;

    Nl80211Bss result;
    // The length was checked to be exactly six, so the copy stays inside the attribute.
    std::memcpy(result.bssid.data(), nla_data(bss[NL80211_BSS_BSSID]), result.bssid.size());
    if (bss[NL80211_BSS_SIGNAL_MBM])
        result.signalMbm = static_cast<std::int32_t>(nla_get_u32(bss[NL80211_BSS_SIGNAL_MBM]));
    if (bss[NL80211_BSS_STATUS]) {
        const auto status = nla_get_u32(bss[NL80211_BSS_STATUS]);
        // Only the associated and IBSS-joined states mark the BSS as connected; any other status
        // leaves associated false.
        result.associated = status == NL80211_BSS_STATUS_ASSOCIATED || status == NL80211_BSS_STATUS_IBSS_JOINED;
    }
    return result;
}

void collectSamples(const std::vector<Nl80211Bss>& list, std::string& connectedMac, WlanSamples& samples)
{
    // Cleared even for an empty list, so samples never keeps entries from an earlier scan.
    // connectedMac, by contrast, is left untouched when no entry is associated.
    samples.clear();
    bool connectedSeen = false;
    for (const Nl80211Bss& bss : list) {
        const std::string mac = macText(bss.bssid);
        // emplace does nothing when the key is already present, which keeps the first entry of a
        // repeated BSSID.
        samples.emplace(mac, bss.signalMbm ? qualityFromMbm(*bss.signalMbm) : 0);
        // The first associated entry in list order wins; a later associated entry does not
        // overwrite it.
        if (bss.associated && !connectedSeen) {
            connectedMac = mac;
            connectedSeen = true;
        }
    }
}

} // namespace Cartivo::Platform::Wlan
