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
// A stop is never refused and is handled next, ahead of anything queued (the
// request being handled finishes first). Device notifications are never
// refused either and keep their arrival order with the user codes. User
// codes are coalesced: a code already waiting is not queued again, so a
// flood of one code costs at most one pending request, and at most 128
// different user codes can wait. Codes outside the user range (other than a
// stop or a device change) are refused when QueueLimit of them wait.

#include "platform/hid/DeviceNotification.h"
#include "platform/sync/Event.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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
    // The `finished` events of the same code's later senders, coalesced into
    // this request while it waited; set with it.
    std::vector<std::shared_ptr<Event>> coalesced;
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

    // Queues a request from any thread; false only when the dispatcher is
    // ending, or for a code that is neither a stop, a device change nor a
    // user code when QueueLimit requests wait. A user code that is already
    // waiting counts as queued. Never blocks for long and never throws
    // (short of memory for a device notification).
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
    // Reads every pending signal without waiting and posts its control.
    void takeSignals();
    std::optional<ControlRequest> next();
    // Sets the request's finished events.
    static void release(const ControlRequest& request);

    Handler m_handler;
    TerminationSignal* m_signals;
    std::mutex m_mutex;
    std::deque<ControlRequest> m_queue;
    std::optional<ControlRequest> m_stopRequest; // taken before anything queued
    bool m_ending = false;
    Event m_wake{Event::Reset::Auto};
    Event m_stop{Event::Reset::Manual};
    std::thread m_thread;
};

} // namespace Cartivo::Platform
