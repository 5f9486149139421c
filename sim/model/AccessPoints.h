#pragma once
// The Wi-Fi the simulated cart's PC sees: access points with their signal,
// the one the PC is connected to, whether its wireless adapter is up, and
// whether its scans fail. The `wifi` control commands change it; `wifi scan`
// answers what one scan of the PC would find (docs/simulator.md has the
// answer's lines), which the simulated scanner of the service turns into
// its Wi-Fi samples.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Cartivo::Sim {

class AccessPoints {
public:
    struct AccessPoint {
        std::array<std::uint8_t, 6> bssid{};
        int signalDbm = -60;
        std::string ssid;
    };

    // Runs one `wifi` command (the words after "wifi"). Returns the answer;
    // throws std::invalid_argument with the reason for a bad command.
    std::string command(std::span<const std::string> words);

    // The lines of `status`.
    std::string describe() const;

    // "00:1a:2b:3c:4d:5e" (also with '-' separators, any case) to bytes.
    static std::optional<std::array<std::uint8_t, 6>> parseBssid(const std::string& text);

private:
    std::string scan() const;
    AccessPoint* find(const std::array<std::uint8_t, 6>& bssid);

    std::vector<AccessPoint> m_points; // in the order they were added: a scan lists them so
    std::optional<std::array<std::uint8_t, 6>> m_connected;
    bool m_up = true;
    bool m_scanFails = false;
};

} // namespace Cartivo::Sim
