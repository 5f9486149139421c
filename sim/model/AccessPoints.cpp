/*
 * Holds the Wi-Fi state of the simulated PC: access points in the order they were added, at most
 * one connected BSSID, and flags for adapter up and scans failing. command() parses the words
 * after "wifi" and either changes that state or answers a scan. Any bad input throws
 * std::invalid_argument, with the usage or the reason as its message. BSSIDs are parsed by
 * parseBssid and printed through Platform::macText.
 */
#include "sim/model/AccessPoints.h"

#include "platform/wlan/WlanScanner.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace Cartivo::Sim {

namespace {

std::string mac(const std::array<std::uint8_t, 6>& bssid)
{
    return Platform::macText(bssid);
}

// Throws for any text that parseBssid rejects, so the commands need no check of their own.
std::array<std::uint8_t, 6> bssidOf(const std::string& text)
{
    const auto bssid = AccessPoints::parseBssid(text);
    if (!bssid)
        throw std::invalid_argument("'" + text + "' is not a BSSID (six hexadecimal bytes, 00:1a:2b:3c:4d:5e)");
    return *bssid;
}

// The bounds count the verb: "wifi remove X" arrives as the two words {"remove", X}.
void expectWords(std::span<const std::string> words, std::size_t least, std::size_t most, const char* usage)
{
    if (words.size() < least || words.size() > most)
        throw std::invalid_argument(std::string("usage: ") + usage);
}

} // namespace

// Needs exactly 17 characters: six two-digit hex pairs at offsets 0, 3, ..., 15, each of the first
// five followed by ':' or '-'. Separators may be mixed, so "00-1a:2b-3c:4d:5e" passes. A pair like
// "0g" fails the end check.
std::optional<std::array<std::uint8_t, 6>> AccessPoints::parseBssid(const std::string& text)
{
    if (text.size() != 17)
        return std::nullopt;
    std::array<std::uint8_t, 6> bytes{};
    for (std::size_t i = 0; i < 6; ++i) {
        const char* begin = text.data() + i * 3;
        if (i < 5 && text[i * 3 + 2] != ':' && text[i * 3 + 2] != '-')
            return std::nullopt;
        const auto [end, error] = std::from_chars(begin, begin + 2, bytes[i], 16);
        if (error != std::errc{} || end != begin + 2)
            return std::nullopt;
    }
    return bytes;
}

AccessPoints::AccessPoint* AccessPoints::find(const std::array<std::uint8_t, 6>& bssid)
{
    const auto it = std::find_if(m_points.begin(), m_points.end(), [&](const auto& p) { return p.bssid == bssid; });
    return it == m_points.end() ? nullptr : &*it;
}

std::string AccessPoints::command(std::span<const std::string> words)
{
    if (words.empty())
        throw std::invalid_argument("usage: wifi add|remove|connect|disconnect|down|up|scan-fails|scan");
    const std::string& verb = words[0];
    if (verb == "add") {
        // No upper bound: every word after the signal becomes part of the SSID, joined with single
        // spaces.
        expectWords(words, 3, SIZE_MAX, "wifi add BSSID SIGNAL_DBM [SSID]");
        const auto bssid = bssidOf(words[1]);
        int signal = 0;
        const auto [end, error] = std::from_chars(words[2].data(), words[2].data() + words[2].size(), signal);
        // The signal must use every character and lie in -120..0, so "-60" passes while "-60dBm"
        // and "5" fail.
        if (error != std::errc{} || end != words[2].data() + words[2].size() || signal < -120 || signal > 0)
            throw std::invalid_argument("signal '" + words[2] + "' is not a whole number of dBm from -120 to 0");
        std::string ssid;
        for (std::size_t i = 3; i < words.size(); ++i)
            ssid += (i > 3 ? " " : "") + words[i];
        // A known BSSID is updated in place and keeps its position in scans. Its SSID is replaced,
        // so leaving the SSID out clears it.
        if (AccessPoint* known = find(bssid)) {
            known->signalDbm = signal;
            known->ssid = ssid;
            return "access point " + mac(bssid) + " now at " + words[2] + " dBm";
        }
        m_points.push_back({bssid, signal, ssid});
        return "access point " + mac(bssid) + " added at " + words[2] + " dBm";
    }
    if (verb == "remove") {
        expectWords(words, 2, 2, "wifi remove BSSID");
        const auto bssid = bssidOf(words[1]);
        if (!find(bssid))
            throw std::invalid_argument("no access point " + mac(bssid));
        std::erase_if(m_points, [&](const auto& p) { return p.bssid == bssid; });
        if (m_connected == bssid)
            m_connected.reset(); // out of reach: the PC loses the association
        return "access point " + mac(bssid) + " removed";
    }
    if (verb == "connect") {
        expectWords(words, 2, 2, "wifi connect BSSID");
        const auto bssid = bssidOf(words[1]);
        if (!find(bssid))
            throw std::invalid_argument("no access point " + mac(bssid) + " to connect to");
        // Connecting to another point simply replaces the association; the adapter state is not
        // checked.
        m_connected = bssid;
        return "connected to " + mac(bssid);
    }
    if (verb == "disconnect") {
        expectWords(words, 1, 1, "wifi disconnect");
        m_connected.reset();
        return "disconnected";
    }
    if (verb == "down" || verb == "up") {
        expectWords(words, 1, 1, "wifi down|up");
        m_up = verb == "up";
        return "wireless adapter " + verb;
    }
    if (verb == "scan-fails") {
        expectWords(words, 1, 2, "wifi scan-fails [on|off]");
        if (words.size() == 2 && words[1] != "on" && words[1] != "off")
            throw std::invalid_argument("usage: wifi scan-fails [on|off]");
        // A bare "scan-fails" turns failing on.
        m_scanFails = words.size() == 1 || words[1] == "on";
        return m_scanFails ? "scans fail" : "scans succeed";
    }
    if (verb == "scan") {
        expectWords(words, 1, 1, "wifi scan");
        return scan();
    }
    throw std::invalid_argument("unknown wifi command '" + verb + "'");
}

// A down adapter answers only that. Otherwise the first line says whether the scan failed and the
// connected BSSID follows if there is one. The bss lines, in insertion order, follow only when the
// scan succeeded.
std::string AccessPoints::scan() const
{
    if (!m_up)
        return "adapter down\n";
    std::string text = m_scanFails ? "scan failed\n" : "scan done\n";
    // As on the PC: the association is known before the scan is asked for.
    if (m_connected)
        text += "connected " + mac(*m_connected) + "\n";
    if (!m_scanFails)
        for (const auto& p : m_points)
            text += "bss " + mac(p.bssid) + " " + std::to_string(p.signalDbm) + (p.ssid.empty() ? "" : " " + p.ssid)
                    + "\n";
    return text;
}

// Reports the adapter and scan state even when the adapter is down, and marks the connected point
// among the listed ones.
std::string AccessPoints::describe() const
{
    std::string text = std::string("adapter ") + (m_up ? "up" : "down") + (m_scanFails ? ", scans fail" : "") + "\n";
    for (const auto& p : m_points)
        text += "  " + mac(p.bssid) + " " + std::to_string(p.signalDbm) + " dBm"
                + (p.ssid.empty() ? "" : " \"" + p.ssid + "\"") + (m_connected == p.bssid ? " (connected)" : "") + "\n";
    return text;
}

} // namespace Cartivo::Sim
