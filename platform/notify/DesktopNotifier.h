#pragma once
// The desktop's notification service (freedesktop.org notifications on the
// session bus), for warnings where there is no tray icon to show a pop-up at.

#include <cstdint>
#include <memory>
#include <string>

namespace Cartivo::Platform {

class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;
    // Whether a notification service answers on the session bus.
    virtual bool available() const = 0;
    // Shows a notification (plain text) and returns its id, 0 on failure.
    // `urgent` asks the service to keep it until the user closes it.
    virtual std::uint32_t notify(const std::string& summary, const std::string& body, bool urgent) = 0;
    // Takes a notification back.
    virtual void close(std::uint32_t id) = 0;
};

// org.freedesktop.Notifications through Qt D-Bus on the session bus.
std::unique_ptr<DesktopNotifier> makeDBusNotifier(std::string applicationName);

} // namespace Cartivo::Platform
