#pragma once
// The simulated cart: device models in named slots ("power", "drawer"),
// plugged or not, the clients that talk to them (sessions), their open
// handles, and the control commands. Thread-safe: one lock serialises every
// call, and model time is brought up to the clock before each one.
//
// Sessions are how a client (a socket connection of SimServer, or a test)
// sees the cart: it opens devices by path ("sim:<slot>"), and its listener
// receives the input reports of its handles, hot-plug notifications once it
// subscribed, and the loss of handles when a device is unplugged. Listeners
// are called with the simulator's lock held: they must not call back into
// the simulator (queue or send, nothing more).

#include "platform/clock/Clock.h"
#include "platform/hid/HidBus.h"
#include "sim/model/AccessPoints.h"
#include "sim/model/DeviceModel.h"
#include "sim/protocol/Frames.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Cartivo::Sim {

class SessionListener {
public:
    virtual ~SessionListener() = default;
    virtual void inputReport(std::uint32_t handle, std::span<const std::uint8_t> report) = 0;
    virtual void deviceChange(const Platform::DeviceNotification& notification) = 0;
    virtual void handleLost(std::uint32_t handle) = 0;
};

struct ControlResult {
    bool ok = false;
    std::string text; // output of the command, or why it was not applied
};

class Simulator {
public:
    static constexpr std::string_view PathPrefix = "sim:";

    // clock paces the models (model time = clock time × time scale).
    explicit Simulator(Platform::Clock& clock = Platform::Clock::system());
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Puts a model into a new slot. Throws std::invalid_argument when the
    // slot name is taken or empty.
    void addDevice(const std::string& slot, std::unique_ptr<DeviceModel> model, bool plugged);
    // Model seconds per clock second (1: real time).
    void setTimeScale(double scale);
    double timeScale() const;

    // Runs fn on the slot's model under the lock (tests, scenario set-up).
    // Throws std::invalid_argument for an unknown slot; lets fn's exceptions through.
    void withModel(const std::string& slot, const std::function<void(DeviceModel&)>& fn);

    // Sessions. The listener must outlive the session.
    std::uint32_t openSession(SessionListener& listener);
    void closeSession(std::uint32_t session);
    void subscribe(std::uint32_t session);

    // Bus operations of a session; failures are results.
    std::vector<Platform::HidDeviceInfo> enumerate();
    std::optional<Protocol::OpenReply> open(std::uint32_t session, const std::string& path);
    void close(std::uint32_t session, std::uint32_t handle);
    std::optional<std::vector<std::uint8_t>> getFeature(std::uint32_t session, std::uint32_t handle,
                                                        std::uint8_t reportId, std::size_t length);
    bool setFeature(std::uint32_t session, std::uint32_t handle, std::span<const std::uint8_t> report);
    bool writeOutput(std::uint32_t session, std::uint32_t handle, std::span<const std::uint8_t> report);
    std::optional<std::u16string> indexedString(std::uint32_t session, std::uint32_t handle, std::uint8_t index);

    // Handles open now (all sessions), for tests that check nothing leaks.
    std::size_t openHandleCount() const;

    // One control command, as words ("unplug", "power"). Never throws for a
    // bad command: it answers ok=false with the reason.
    ControlResult control(const std::vector<std::string>& words);
    // Whether the words form a command control() knows (syntax only);
    // nullopt when they do, else the reason.
    static std::optional<std::string> checkCommand(const std::vector<std::string>& words);
    // The command summary printed by `help`.
    static std::string commandHelp();

private:
    struct Slot;
    struct Handle {
        std::uint32_t session;
        std::string slot;
        std::uint64_t generation;
    };
    struct Session {
        SessionListener* listener;
        bool subscribed = false;
    };

    void syncLocked();
    Slot* findSlot(const std::string& name);
    Slot* slotOfHandle(std::uint32_t session, std::uint32_t handle);
    bool setPluggedLocked(Slot& slot, bool plugged);
    // Hands a report written by the host (id byte first) to the device's
    // model through `write`.
    bool writeReport(std::uint32_t session, std::uint32_t handle, std::span<const std::uint8_t> report,
                     bool (DeviceModel::*write)(std::uint8_t, std::span<const std::uint8_t>));
    void deliverInputLocked();
    ControlResult controlLocked(const std::vector<std::string>& words);
    std::string statusLocked() const;

    mutable std::mutex m_mutex;
    Platform::Clock& m_clock;
    Platform::Clock::SteadyTime m_lastSync;
    double m_timeScale = 1.0;
    double m_pendingModelMs = 0.0; // model time not yet handed to the models
    std::vector<std::unique_ptr<Slot>> m_slots;
    std::map<std::uint32_t, Session> m_sessions;
    std::map<std::uint32_t, Handle> m_handles;
    AccessPoints m_wifi;
    std::uint32_t m_nextSession = 1;
    std::uint32_t m_nextHandle = 1;
};

} // namespace Cartivo::Sim
