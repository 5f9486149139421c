#pragma once
// The dispatcher plays the service control manager's part: one thread that
// takes every request for the service (a stop, a user control code, a device
// change) and hands it to the service's control handler, one at a time, as
// the SCM calls a Windows service's handler on its dispatcher thread.
//
// Sources:
//   - post(): the control socket's server thread, the HID layer's device
//     notification callback, tests;
//   - the signals (a TerminationSignal made by blockSignals): SIGTERM and
//     SIGINT become SERVICE_CONTROL_STOP (1), SIGHUP becomes user code 130
//     (settings changed).
// Requests are handled in arrival order. The queue is bounded; a post that
// finds it full is refused (the caller reports it) rather than blocking the
// caller.

#include "platform/hid/DeviceNotification.h"
#include "platform/sync/Event.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/types.h>

namespace Cartivo::Platform {

class TerminationSignal;

inline constexpr std::uint32_t ServiceControlStop = 1;
inline constexpr std::uint32_t ServiceControlDeviceEvent = 11;

struct ControlRequest {
    std::uint32_t control = 0;
    // For ServiceControlDeviceEvent: the notification (event type and broadcast).
    std::optional<DeviceNotification> device;
    // Who asked: the socket peer's uid, or the sender of a signal.
    std::optional<uid_t> senderUid;
    std::optional<pid_t> senderPid;
    // "control socket", "SIGTERM", "device notification", ...
    const char* origin = "";
    // Set once the handler has returned for this request, or when the
    // request is dropped unhandled (the dispatcher ending): a sender that
    // must know the outcome, as a control call to the service manager does,
    // waits on it.
    std::shared_ptr<Event> finished;
};

class ControlDispatcher {
public:
    using Handler = std::function<void(const ControlRequest&)>;

    static constexpr std::size_t QueueLimit = 256;

    // Starts the thread. signals may be null (no signal source); when given
    // it must outlive the dispatcher.
    ControlDispatcher(Handler handler, TerminationSignal* signals);
    // Ends the thread after the request it is handling; requests still queued
    // are dropped (their `finished` events are set).
    ~ControlDispatcher();
    ControlDispatcher(const ControlDispatcher&) = delete;
    ControlDispatcher& operator=(const ControlDispatcher&) = delete;

    // Queues a request from any thread; false when the queue is full or the
    // dispatcher is ending. Never blocks for long and never throws.
    bool post(ControlRequest request);

    // The control a signal maps to; nullopt for a signal that means nothing.
    static std::optional<std::uint32_t> controlForSignal(int signalNumber);

    // Blocks the signals that map to a control in the calling thread (and so
    // in every thread it starts afterwards: call it in main before any
    // thread) and returns their descriptor for the dispatcher. Throws
    // std::system_error when the signalfd cannot be made.
    static std::unique_ptr<TerminationSignal> blockSignals();

private:
    void run();
    std::optional<ControlRequest> next();

    Handler m_handler;
    TerminationSignal* m_signals;
    std::mutex m_mutex;
    std::deque<ControlRequest> m_queue;
    bool m_ending = false;
    Event m_wake{Event::Reset::Auto};
    Event m_stop{Event::Reset::Manual};
    std::thread m_thread;
};

} // namespace Cartivo::Platform
