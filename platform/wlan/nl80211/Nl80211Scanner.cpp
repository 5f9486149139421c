/*
 * Runs one Wi-Fi scan over nl80211 through libnl and throws std::runtime_error at the first step
 * that fails. WifiScan opens a generic netlink socket, resolves the nl80211 family, dumps the
 * interfaces to pick the lowest index and checks that this interface is up. A second socket joins
 * the "scan" multicast group before the trigger is sent; ScanGroupReader feeds that group's
 * messages to waitForScanEnd. Finally the BSS list is dumped and decoded. Message bytes are copied
 * out of libnl's buffers into vectors, so decoding does not depend on libnl's buffer lifetimes.
 */
#include "platform/wlan/nl80211/Nl80211Scanner.h"

#include "platform/wlan/nl80211/Nl80211Messages.h"
#include "platform/wlan/nl80211/ScanWait.h"

#include <linux/nl80211.h>
#include <netlink/errno.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>

#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace Cartivo::Platform::Wlan {

namespace {

using Bytes = std::vector<std::uint8_t>;

// These deleters free libnl's sockets and messages on every exit path, including the throws from
// fail().
struct SocketFree {
    void operator()(nl_sock* sock) const { nl_socket_free(sock); }
};
using Socket = std::unique_ptr<nl_sock, SocketFree>;
struct MessageFree {
    void operator()(nl_msg* msg) const { nlmsg_free(msg); }
};
using OwnedMessage = std::unique_ptr<nl_msg, MessageFree>;

[[noreturn]] void fail(const char* text)
{
    throw std::runtime_error(text);
}

// A socket that could not be allocated or connected comes back null, and each caller turns that
// into its own error text.
Socket connectedSocket()
{
    Socket sock(nl_socket_alloc());
    if (!sock || genl_connect(sock.get()) != 0)
        return nullptr;
    return sock;
}

// libnl callback for valid messages: it appends the whole message (header plus payload, nlmsg_len
// bytes) to the vector passed as arg. NL_OK lets reception go on to the next message of the dump.
int copyMessage(nl_msg* msg, void* arg)
{
    const nlmsghdr* hdr = nlmsg_hdr(msg);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(hdr);
    static_cast<std::vector<Bytes>*>(arg)->emplace_back(bytes, bytes + hdr->nlmsg_len);
    return NL_OK;
}

// Sends one dump request and returns every message of the answer, raw.
std::optional<std::vector<Bytes>> dump(nl_sock* sock, int family, std::uint8_t command,
                                       std::optional<std::uint32_t> ifindex)
{
    OwnedMessage msg(nlmsg_alloc());
    // NLM_F_DUMP asks for every object of the requested kind. When ifindex is given, the IFINDEX
    // attribute limits the dump to that interface.
    if (!msg || !genlmsg_put(msg.get(), NL_AUTO_PORT, NL_AUTO_SEQ, family, 0, NLM_F_DUMP, command, 0))
        return std::nullopt;
    if (ifindex && nla_put_u32(msg.get(), NL80211_ATTR_IFINDEX, *ifindex) != 0)
        return std::nullopt;
    std::vector<Bytes> answer;
    // nl_recvmsgs_default reads until the dump is done and calls copyMessage for each data
    // message. A negative result from any of the three steps fails the whole dump.
    if (nl_socket_modify_cb(sock, NL_CB_VALID, NL_CB_CUSTOM, copyMessage, &answer) != 0
        || nl_send_auto(sock, msg.get()) < 0 || nl_recvmsgs_default(sock) < 0)
        return std::nullopt;
    return answer;
}

// Reads the interface flags by name with SIOCGIFFLAGS on a short-lived datagram socket. An index
// without a name, or a failed socket or ioctl, counts as down.
bool interfaceUp(std::uint32_t index)
{
    char name[IF_NAMESIZE] = {};
    if (!if_indextoname(index, name))
        return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::memcpy(request.ifr_name, name, IF_NAMESIZE); // NUL-terminated by if_indextoname
    const bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP) != 0;
    ::close(fd);
    return up;
}

// The scan group's messages one at a time, read from the event socket with
// poll() bounded by the caller's time.
class ScanGroupReader {
public:
    explicit ScanGroupReader(nl_sock* sock) : m_sock(sock) {}

    // One recv can bring several messages, so they are queued and handed out one per call before
    // the socket is polled again.
    std::optional<Bytes> next(std::chrono::milliseconds timeout)
    {
        if (m_pending.empty())
            receive(timeout);
        if (m_pending.empty())
            return std::nullopt;
        Bytes message = std::move(m_pending.front());
        m_pending.pop_front();
        return message;
    }

private:
    void receive(std::chrono::milliseconds timeout)
    {
        pollfd fd{nl_socket_get_fd(m_sock), POLLIN, 0};
        // Each poll waits at most 60 s; when more time is left, waitForScanEnd simply calls again.
        // An error or a time-out (ready <= 0) leaves the queue empty, and next() then returns
        // nullopt.
        const int ready = ::poll(&fd, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(
                                                timeout.count(), 60'000)));
        if (ready <= 0)
            return;
        unsigned char* buffer = nullptr;
        sockaddr_nl peer{};
        // On success nl_recv hands over a malloc'd buffer, and owned frees it when this call
        // returns.
        const int length = nl_recv(m_sock, &peer, &buffer, nullptr);
        if (length <= 0)
            return;
        std::unique_ptr<unsigned char, decltype(&std::free)> owned(buffer, &std::free);
        int remaining = length;
        // Splits the received bytes into messages; nlmsg_ok stops at the first message whose
        // length does not fit the bytes that remain.
        for (auto* hdr = reinterpret_cast<nlmsghdr*>(buffer); nlmsg_ok(hdr, remaining);
             hdr = nlmsg_next(hdr, &remaining)) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(hdr);
            m_pending.emplace_back(bytes, bytes + hdr->nlmsg_len);
        }
    }

    nl_sock* m_sock;
    std::deque<Bytes> m_pending;
};

} // namespace

Nl80211Scanner::Nl80211Scanner(Notice notice, Clock& clock, std::chrono::milliseconds scanBound)
    : m_notice(std::move(notice)), m_clock(clock), m_scanBound(scanBound)
{
}

void Nl80211Scanner::WifiScan(std::string& connectedMac, WlanSamples& samples)
{
    Socket sock = connectedSocket();
    // genl_ctrl_resolve maps the family name to its numeric id. A missing socket is folded into
    // the same failure as an unknown family.
    const int family = sock ? genl_ctrl_resolve(sock.get(), "nl80211") : -1;
    if (family < 0)
        fail("WifiScan Unable to access wireless api");

    const auto interfaces = dump(sock.get(), family, NL80211_CMD_GET_INTERFACE, std::nullopt);
    if (!interfaces)
        fail("WifiScan: Unable to enumerate wireless interfaces");
    std::optional<std::uint32_t> first;
    // The lowest interface index wins whatever the dump order. If nothing decodes, first stays
    // empty and the adapter is reported as disabled.
    for (const Bytes& message : *interfaces)
        if (const auto found = decodeInterface(message); found && (!first || found->index < *first))
            first = found->index;
    if (!first || !interfaceUp(*first))
        fail("WifiScan: Default wireless adapter disabled");

    // Join the scan group before triggering, so the end of our scan cannot
    // be missed.
    Socket events = connectedSocket();
    // The group id is looked up through the first socket, which is already connected; only events
    // joins the group.
    const int group = events ? genl_ctrl_resolve_grp(sock.get(), "nl80211", "scan") : -1;
    if (group < 0 || nl_socket_add_membership(events.get(), group) != 0)
        fail("WifiScan: Unable to register for notifications");
    // Multicast messages are not answers to our requests, so their sequence numbers would fail
    // libnl's sequence check.
    nl_socket_disable_seq_check(events.get());

    OwnedMessage trigger(nlmsg_alloc());
    if (!trigger || !genlmsg_put(trigger.get(), NL_AUTO_PORT, NL_AUTO_SEQ, family, 0, 0, NL80211_CMD_TRIGGER_SCAN, 0)
        || nla_put_u32(trigger.get(), NL80211_ATTR_IFINDEX, *first) != 0)
        fail("WifiScan: Scan failed, check adapter is enabled");
    // Restores default VALID handling on sock, which dump() had pointed at its own local vector,
    // before the trigger's ack is read and before the list dump installs its own callback again.
    nl_socket_modify_cb(sock.get(), NL_CB_VALID, NL_CB_DEFAULT, nullptr, nullptr);
    int result = nl_send_auto(sock.get(), trigger.get());
    if (result >= 0)
        result = nl_wait_for_ack(sock.get());

    // Lack of permission does not fail the scan: the list dump below still runs. exchange returns
    // the previous flag, so each scanner sends the notice at most once.
    const bool refused = result == -NLE_PERM || result == -NLE_NOACCESS;
    if (refused) {
        if (!m_refusalNoted.exchange(true) && m_notice)
            m_notice("WifiScan: starting a scan is not permitted (it needs CAP_NET_ADMIN); "
                     "the access points the system last saw are reported");
    } else if (result < 0 && result != -NLE_BUSY) {
        // Any other negative code fails the scan; -NLE_BUSY falls through to the wait like a
        // successful trigger.
        fail("WifiScan: Scan failed, check adapter is enabled");
    } else {
        // Ours, or (busy) one already running: its end refreshes the list too.
        ScanGroupReader reader(events.get());
        // The outcome of the wait is not used: completed, aborted and timed-out all go on to dump
        // whatever list the kernel holds.
        waitForScanEnd([&reader](std::chrono::milliseconds left) { return reader.next(left); }, *first, m_clock,
                       m_scanBound);
    }

    // The dump is limited to the chosen interface, and messages that decodeBss rejects are dropped
    // without an error.
    const auto list = dump(sock.get(), family, NL80211_CMD_GET_SCAN, *first);
    if (!list)
        fail("Failed to get lsit of access points");
    std::vector<Nl80211Bss> entries;
    for (const Bytes& message : *list)
        if (auto bss = decodeBss(message))
            entries.push_back(*bss);
    collectSamples(entries, connectedMac, samples);
}

} // namespace Cartivo::Platform::Wlan
