/*
 * Turns the cart simulator's answer to `wifi scan` into the Wi-Fi scanner's outputs. WifiScan
 * sends the command over its own SimBus and turns an unreachable simulator or a refused reply into
 * one "Unable to access wireless api" error. readSimulatedScan reads the first line as the scan
 * status and each later line as a `connected` or `bss` entry.
 */
#include "sim/bus/SimWlanScanner.h"

#include "sim/bus/SimBus.h"
#include "sim/model/AccessPoints.h"

#include <sstream>
#include <stdexcept>

namespace Cartivo::Sim {

namespace {

constexpr const char* ListFailed = "Failed to get lsit of access points";

// A BSSID that does not parse makes the whole answer unreadable, with the same text as a bad first
// line.
std::array<std::uint8_t, 6> bssidOf(const std::string& text)
{
    const auto bssid = AccessPoints::parseBssid(text);
    if (!bssid)
        throw std::runtime_error(ListFailed);
    return *bssid;
}

} // namespace

void readSimulatedScan(const std::string& answer, std::string& connectedMac, Platform::WlanSamples& samples)
{
    std::istringstream lines(answer);
    std::string first;
    std::getline(lines, first);
    if (first == "adapter down")
        throw std::runtime_error("WifiScan: Default wireless adapter disabled");
    if (first != "scan done" && first != "scan failed")
        throw std::runtime_error(ListFailed);
    // The association is read before the scan, so a failed scan still has it.
    Platform::WlanSamples found;
    // Blank lines give an empty kind and are skipped, but any other unknown word rejects the
    // answer.
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind, mac;
        words >> kind >> mac;
        if (kind == "connected") {
            connectedMac = Platform::macText(bssidOf(mac));
        } else if (kind == "bss") {
            int dbm = 0;
            if (!(words >> dbm))
                throw std::runtime_error(ListFailed);
            // The answer gives dBm and the quality function takes mBm, so -60 dBm is passed as
            // -6000.
            found.emplace(Platform::macText(bssidOf(mac)), Platform::qualityFromMbm(dbm * 100));
        } else if (!kind.empty()) {
            throw std::runtime_error(ListFailed);
        }
    }
    // This is checked only after every line is read, so connectedMac is already set when a failed
    // scan throws.
    if (first == "scan failed")
        throw std::runtime_error("WifiScan: Scan failed, check adapter is enabled");
    // samples is replaced only on success; every throw above leaves the caller's samples
    // unchanged.
    samples = std::move(found);
}

SimWlanScanner::SimWlanScanner(std::filesystem::path socketPath)
    : m_bus(std::make_unique<SimBus>(std::move(socketPath)))
{
}

SimWlanScanner::~SimWlanScanner() = default;

void SimWlanScanner::WifiScan(std::string& connectedMac, Platform::WlanSamples& samples)
{
    ControlReply reply;
    try {
        // Any exception from the bus, such as an unreachable socket, becomes the same error as a
        // refused reply.
        reply = m_bus->control({"wifi", "scan"});
    } catch (const std::exception&) {
        throw std::runtime_error("WifiScan Unable to access wireless api");
    }
    if (!reply.ok)
        throw std::runtime_error("WifiScan Unable to access wireless api");
    readSimulatedScan(reply.text, connectedMac, samples);
}

} // namespace Cartivo::Sim
