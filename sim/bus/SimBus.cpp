/*
 * Implements a HID bus over a local socket to a cart simulator. SimBus::Impl keeps one Link and
 * creates a new one whenever the current link is gone. A Link sends each request and waits for its
 * reply on a request connection, in the caller's thread. Its own thread reads a second, event
 * connection, putting input reports into per-handle InputQueues and device changes into a shared
 * Dispatcher thread. SimDevice wraps one opened handle, reading input from its queue and recording
 * ENODEV or EIO when calls fail. Losing the link fails every queue, and the next bus call
 * reconnects.
 */
#include "sim/bus/SimBus.h"

#include "platform/diag/Diagnostics.h"
#include "platform/localsocket/LocalSocket.h"
#include "platform/sync/Event.h"
#include "sim/protocol/Frames.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <thread>

namespace Cartivo::Sim {

using namespace Protocol;
using Platform::HidBusError;

namespace {

// Simulator answers come within milliseconds; this only bounds a hung peer.
constexpr auto ReplyTimeout = std::chrono::seconds(10);
// Like the HID class's ring buffer: old reports give way to new ones.
constexpr std::size_t InputQueueLimit = 64;

// Input reports of one open handle, waiting for its reader.
class InputQueue {
public:
    // When full, the oldest report is dropped: the 65th report pushes out the first.
    void push(std::vector<std::uint8_t> report)
    {
        std::lock_guard lock(m_mutex);
        if (m_reports.size() >= InputQueueLimit)
            m_reports.pop_front();
        m_reports.push_back(std::move(report));
        // The manual-reset event stays set while any report waits, or for good once the queue is
        // lost.
        m_ready.set();
    }
    // After loss, reports already queued are still read first; only then does read return Failed.
    void lose()
    {
        std::lock_guard lock(m_mutex);
        m_lost = true;
        m_ready.set();
    }
    bool lost()
    {
        std::lock_guard lock(m_mutex);
        return m_lost;
    }

    Platform::InputRead read(std::span<std::uint8_t> buffer, Platform::Event* wake,
                             std::optional<std::chrono::milliseconds> timeout)
    {
        // A nullopt timeout waits without a deadline.
        const auto deadline = timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
        for (;;) {
            // The wake event is checked before the queue, so a set wake wins even while reports
            // wait.
            if (wake && wake->isSet())
                return {Platform::ReadStatus::Woken, 0};
            {
                std::lock_guard lock(m_mutex);
                if (!m_reports.empty()) {
                    const auto report = std::move(m_reports.front());
                    m_reports.pop_front();
                    // Once lost, the event stays set so every later wait returns at once to report
                    // Failed.
                    if (m_reports.empty() && !m_lost)
                        m_ready.reset();
                    // A report longer than the buffer is truncated, and the returned size is the
                    // number of bytes copied.
                    const std::size_t size = std::min(report.size(), buffer.size());
                    std::copy_n(report.begin(), size, buffer.begin());
                    return {Platform::ReadStatus::Report, size};
                }
                if (m_lost)
                    return {Platform::ReadStatus::Failed, 0};
            }
            // Time left is recomputed on every pass, so repeated wakeups cannot stretch the
            // deadline. It is clamped at 0, never negative.
            std::optional<std::chrono::milliseconds> left;
            if (deadline) {
                left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
                if (left->count() < 0)
                    left = std::chrono::milliseconds(0);
            }
            // The wake event is index 0, which is how woken == 0 identifies it. Without a wake
            // event only m_ready is waited on.
            Platform::Event* events[2] = {wake, &m_ready};
            const auto waitOn = wake ? std::span<Platform::Event* const>(events, 2)
                                     : std::span<Platform::Event* const>(events + 1, 1);
            const auto woken = Platform::Event::waitAny(waitOn, left);
            if (!woken)
                return {Platform::ReadStatus::TimedOut, 0};
            // After m_ready fires, the loop goes back to take the report under the lock, since
            // another reader may have taken it first.
            if (wake && *woken == 0)
                return {Platform::ReadStatus::Woken, 0};
        }
    }

private:
    std::mutex m_mutex;
    std::deque<std::vector<std::uint8_t>> m_reports;
    bool m_lost = false;
    Platform::Event m_ready{Platform::Event::Reset::Manual};
};

// Hands notifications to the subscribers on a thread of its own, so a
// handler may use the bus (a reply needs the receiving thread free).
class Dispatcher {
public:
    // m_thread is the last member, so every field run uses is built before the thread starts.
    Dispatcher() : m_thread([this] { run(); }) {}
    ~Dispatcher()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        // A thread cannot join itself, so destruction from inside a handler detaches instead.
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach(); // the last owner let go inside a handler
        else
            m_thread.join();
    }

    std::uint64_t add(Platform::DeviceNotificationHandler handler)
    {
        // Lock order delivery then m_mutex matches run, which prevents a lock-order deadlock.
        std::lock_guard delivering(m_deliveryMutex);
        std::lock_guard lock(m_mutex);
        // Ids start at 1.
        m_handlers[++m_lastId] = std::move(handler);
        return m_lastId;
    }
    void remove(std::uint64_t id)
    {
        // Waits for a delivery in progress, so the handler is not called
        // after this returns.
        std::lock_guard delivering(m_deliveryMutex);
        std::lock_guard lock(m_mutex);
        m_handlers.erase(id);
    }
    bool empty()
    {
        std::lock_guard lock(m_mutex);
        return m_handlers.empty();
    }
    void post(Platform::DeviceNotification notification)
    {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(notification));
        }
        m_wake.notify_all();
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            // The predicate covers spurious wakeups. Stopping takes priority, and queued
            // notifications are then dropped.
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping)
                return;
            auto notification = std::move(m_queue.front());
            m_queue.pop_front();
            // m_mutex is released while handlers run, so post from the event thread does not wait
            // on them.
            lock.unlock();
            {
                std::lock_guard delivering(m_deliveryMutex);
                // Holding the delivery mutex keeps add and remove out, so these pointers into the
                // map stay valid during delivery.
                std::vector<Platform::DeviceNotificationHandler*> handlers;
                {
                    std::lock_guard again(m_mutex);
                    for (auto& [id, handler] : m_handlers)
                        handlers.push_back(&handler);
                }
                for (auto* handler : handlers) {
                    // Only std::exception is caught and logged; anything else leaves run.
                    try {
                        (*handler)(notification);
                    } catch (const std::exception& e) {
                        Platform::diagnostic(Platform::Severity::Error,
                                             std::string("sim bus: device notification handler failed: ") + e.what());
                    }
                }
            }
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::mutex m_deliveryMutex;
    std::condition_variable m_wake;
    std::deque<Platform::DeviceNotification> m_queue;
    std::map<std::uint64_t, Platform::DeviceNotificationHandler> m_handlers;
    std::uint64_t m_lastId = 0;
    bool m_stopping = false;
    std::thread m_thread;
};

// Two connections to the simulator: requests and their replies go on the
// first, in the caller's thread (no hand-over between threads, which keeps a
// round trip short); the events of the same session (input reports,
// hot-plug, lost handles) come on the second, read by a thread of the link.
class Link {
public:
    // m_requests is connected in the initialiser list because the Hello call below needs it.
    Link(const std::filesystem::path& path, std::shared_ptr<Dispatcher> dispatcher)
        : m_requests(Platform::LocalConnection::connect(path)), m_dispatcher(std::move(dispatcher))
    {
        // The Hello reply carries the session and key that the event connection presents to join
        // this session.
        Request hello;
        hello.type = FrameType::Hello;
        const auto helloReply = call(hello);
        if (!helloReply || helloReply->status != Status::Ok)
            throw HidBusError("cart simulator at '" + path.string() + "' did not answer", EPROTO);
        HelloReply session;
        try {
            session = decodeHelloReply(helloReply->payload);
        } catch (const FrameError& e) {
            throw HidBusError(std::string("cart simulator sent a bad greeting: ") + e.what(), EPROTO);
        }
        m_events = Platform::LocalConnection::connect(path);
        Request attach;
        attach.type = FrameType::AttachEvents;
        // Id 1 is fixed because this is the only request ever sent on the event connection.
        attach.id = 1;
        attach.session = session.session;
        attach.key = session.key;
        // The attach reply is awaited for up to ReplyTimeout, and the constructor throws if it
        // fails.
        if (!m_events->send(encodeRequest(attach)) || !attached(m_events->receive(nullptr, ReplyTimeout, MaxFrame)))
            throw HidBusError("cart simulator did not take the event connection", EPROTO);
        // The thread starts only after attach is confirmed, so it reads events only.
        m_thread = std::thread([this] { receiveEvents(); });
    }
    ~Link()
    {
        // receiveEvents waits on m_stop and returns Stopped, so setting it first lets the join
        // finish.
        m_stop.set();
        if (m_thread.joinable())
            m_thread.join();
    }

    bool alive()
    {
        std::lock_guard lock(m_mutex);
        return m_alive;
    }

    // Sends the request and waits for its reply; nullopt when the link is
    // gone, the simulator refused the frame, or it did not answer in time.
    std::optional<ServerFrame> call(Request request)
    {
        // The whole round trip is serialised, so any other reply on this connection belongs to an
        // earlier, timed-out request.
        std::lock_guard requestLock(m_requestMutex);
        if (!alive())
            return std::nullopt;
        // Ids skip 0 on wrap: after 0xFFFFFFFF the next id is 1.
        request.id = ++m_lastId;
        if (request.id == 0)
            request.id = ++m_lastId;
        try {
            if (!m_requests->send(encodeRequest(request))) {
                lose();
                return std::nullopt;
            }
            const auto deadline = std::chrono::steady_clock::now() + ReplyTimeout;
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                // m_stop lets the destructor end a wait in progress.
                auto received = m_requests->receive(&m_stop, std::max(left, std::chrono::milliseconds(0)), MaxFrame);
                // Oversized frames are skipped, but the deadline keeps running.
                if (received.status == Platform::ReceiveStatus::TooLarge)
                    continue;
                if (received.status == Platform::ReceiveStatus::TimedOut) {
                    Platform::diagnostic(Platform::Severity::Warning, "sim bus: the simulator did not answer in time");
                    return std::nullopt;
                }
                if (received.status != Platform::ReceiveStatus::Message) {
                    lose();
                    return std::nullopt;
                }
                ServerFrame frame;
                try {
                    frame = decodeServerFrame(received.message);
                } catch (const FrameError& e) {
                    Platform::diagnostic(Platform::Severity::Warning,
                                         std::string("sim bus: bad frame from the simulator ignored: ") + e.what());
                    continue;
                }
                if (frame.isReply() && frame.id == request.id)
                    return frame;
                // A ProtocolError carrying this request's id ends the call with nullopt; one with
                // any other id is only logged.
                if (static_cast<FrameType>(frame.type) == FrameType::ProtocolError) {
                    Platform::diagnostic(Platform::Severity::Warning, "sim bus: the simulator reports: " + frame.text);
                    if (frame.id == request.id)
                        return std::nullopt;
                }
                // Else a late reply to a request that timed out: skip it.
            }
        } catch (const std::exception& e) {
            // Any exception during the round trip is treated as a dead link.
            Platform::diagnostic(Platform::Severity::Warning, std::string("sim bus: request failed: ") + e.what());
            lose();
            return std::nullopt;
        }
    }

    // The map holds weak pointers, so the queue's lifetime follows the device that owns it. A lost
    // link returns an already-lost queue, so its reads fail at once.
    std::shared_ptr<InputQueue> track(std::uint32_t handle)
    {
        auto queue = std::make_shared<InputQueue>();
        std::lock_guard lock(m_mutex);
        if (!m_alive)
            queue->lose();
        else
            m_queues[handle] = queue;
        return queue;
    }
    void untrack(std::uint32_t handle)
    {
        std::lock_guard lock(m_mutex);
        m_queues.erase(handle);
    }

private:
    // Accepts only an Ok reply to AttachEvents; undecodable frames count as refusal.
    static bool attached(const Platform::Received& received)
    {
        if (received.status != Platform::ReceiveStatus::Message)
            return false;
        try {
            const auto frame = decodeServerFrame(received.message);
            return frame.isReply() && frame.requestType() == FrameType::AttachEvents && frame.status == Status::Ok;
        } catch (const FrameError&) {
            return false;
        }
    }

    // The simulator is gone: every open device fails from now on.
    void lose()
    {
        // Only the first call acts, so losing twice is harmless.
        std::lock_guard lock(m_mutex);
        if (!m_alive)
            return;
        m_alive = false;
        for (auto& [handle, queue] : m_queues)
            if (auto q = queue.lock())
                q->lose();
        m_queues.clear();
        // m_events is still null if the Hello call fails inside the constructor. Shutting both
        // connections down ends any blocked receive.
        if (m_events)
            m_events->shutdown();
        m_requests->shutdown();
    }

    void receiveEvents()
    {
        for (;;) {
            Platform::Received received;
            try {
                // There is no timeout here: the receive returns on a frame, on m_stop, or on
                // failure.
                received = m_events->receive(&m_stop, std::nullopt, MaxFrame);
            } catch (const std::exception& e) {
                Platform::diagnostic(Platform::Severity::Warning, std::string("sim bus: receive failed: ") + e.what());
                break;
            }
            if (received.status == Platform::ReceiveStatus::TooLarge) {
                Platform::diagnostic(Platform::Severity::Warning, "sim bus: oversized frame from the simulator ignored");
                continue;
            }
            // Stopped means the destructor is running, so the loop returns without calling lose.
            if (received.status == Platform::ReceiveStatus::Stopped)
                return;
            if (received.status != Platform::ReceiveStatus::Message)
                break;
            try {
                dispatch(decodeServerFrame(received.message));
            } catch (const FrameError& e) {
                Platform::diagnostic(Platform::Severity::Warning,
                                     std::string("sim bus: bad frame from the simulator ignored: ") + e.what());
            }
        }
        // Reached on a receive failure or a closed connection. The link is marked dead so
        // SimBus::Impl::link builds a new one.
        lose();
    }

    void dispatch(ServerFrame frame)
    {
        switch (static_cast<FrameType>(frame.type)) {
        case FrameType::InputReport:
        case FrameType::HandleLost: {
            // The queue is taken out under m_mutex and used after the lock is released, so the
            // link mutex is never held while touching the queue.
            std::shared_ptr<InputQueue> queue;
            {
                std::lock_guard lock(m_mutex);
                const auto it = m_queues.find(frame.handle);
                if (it != m_queues.end())
                    queue = it->second.lock();
            }
            // HandleLost fails only that handle's queue; an unknown handle is ignored.
            if (queue && static_cast<FrameType>(frame.type) == FrameType::InputReport)
                queue->push(std::move(frame.report));
            else if (queue)
                queue->lose();
            break;
        }
        case FrameType::DeviceChange:
            m_dispatcher->post(std::move(frame.notification));
            break;
        case FrameType::ProtocolError:
            Platform::diagnostic(Platform::Severity::Warning, "sim bus: the simulator reports: " + frame.text);
            break;
        default:
            break;
        }
    }

    std::unique_ptr<Platform::LocalConnection> m_requests;
    std::unique_ptr<Platform::LocalConnection> m_events;
    // Shared: open devices keep their link, and so this, after the bus is gone.
    std::shared_ptr<Dispatcher> m_dispatcher;
    Platform::Event m_stop;
    std::mutex m_requestMutex; // one request at a time on the request connection
    std::mutex m_mutex;        // the fields below
    bool m_alive = true;
    std::uint32_t m_lastId = 0;
    // Entries are removed by untrack or cleared by lose.
    std::map<std::uint32_t, std::weak_ptr<InputQueue>> m_queues;
    std::thread m_thread;
};

// A missing reply and a non-Ok status both count as failure.
bool ok(const std::optional<ServerFrame>& reply)
{
    return reply && reply->status == Status::Ok;
}

} // namespace

// ---------------------------------------------------------------------------

struct SimBus::Impl {
    explicit Impl(std::filesystem::path path) : socketPath(std::move(path)) {}

    // The live link, connecting (again) when there is none. Throws HidBusError.
    std::shared_ptr<Link> link()
    {
        // Serialises reconnecting, so concurrent callers share one new link.
        std::lock_guard lock(mutex);
        // A dead link is replaced. Devices opened on it keep it alive and keep failing.
        if (current && current->alive())
            return current;
        try {
            current = std::make_shared<Link>(socketPath, dispatcher);
        } catch (const std::system_error& e) {
            current.reset();
            throw HidBusError("cart simulator at '" + socketPath.string() + "' cannot be reached: " + e.what(),
                              e.code().value());
        } catch (const HidBusError&) {
            current.reset();
            throw;
        }
        // A new link sends Subscribe only when handlers are registered. A refusal is only logged,
        // and the link is still returned.
        if (!dispatcher->empty()) {
            Request request;
            request.type = FrameType::Subscribe;
            if (!ok(current->call(request)))
                Platform::diagnostic(Platform::Severity::Warning, "sim bus: notifications could not be renewed");
        }
        return current;
    }

    std::filesystem::path socketPath;
    std::mutex mutex;
    // Shared with every Link, so notifications reach the same handlers across reconnects.
    std::shared_ptr<Dispatcher> dispatcher = std::make_shared<Dispatcher>();
    std::shared_ptr<Link> current;
};

namespace {

class SimDevice final : public Platform::HidDevice {
public:
    // Members are built in declaration order, so m_link is set before track uses it for m_queue.
    SimDevice(std::shared_ptr<Link> link, const OpenReply& reply)
        : m_link(std::move(link)), m_handle(reply.handle), m_attributes(reply.attributes), m_lengths(reply.lengths),
          m_queue(m_link->track(m_handle))
    {
    }

    ~SimDevice() override
    {
        // Untracking first stops further reports for this handle. Close is sent only while the
        // link is alive.
        m_link->untrack(m_handle);
        if (m_link->alive()) {
            Request request;
            request.type = FrameType::Close;
            request.handle = m_handle;
            m_link->call(request);
        }
    }

    std::optional<Platform::HidAttributes> attributes() override
    {
        // A lost queue means the handle or the link is gone.
        if (m_queue->lost())
            return std::nullopt;
        return m_attributes;
    }

    std::optional<Platform::HidReportLengths> reportLengths() override
    {
        if (m_queue->lost())
            return std::nullopt;
        return m_lengths;
    }

    int lastError() const override { return m_lastError.load(); }

    bool getFeatureReport(std::span<std::uint8_t> buffer) override
    {
        // The length travels as uint16_t, so an empty buffer or one over 0xffff gets EINVAL.
        // buffer[0] holds the report id.
        if (buffer.empty() || buffer.size() > 0xffff)
            return fail(EINVAL);
        Request request;
        request.type = FrameType::GetFeature;
        request.handle = m_handle;
        request.length = static_cast<std::uint16_t>(buffer.size());
        request.reportId = buffer[0];
        const auto reply = m_link->call(request);
        if (!ok(reply))
            return fail(reply);
        try {
            const auto report = decodeFeatureReply(reply->payload);
            // A shorter reply leaves the rest of the buffer unchanged; a longer one is truncated.
            std::copy_n(report.begin(), std::min(report.size(), buffer.size()), buffer.begin());
            return true;
        } catch (const FrameError& e) {
            Platform::diagnostic(Platform::Severity::Warning, std::string("sim bus: bad feature reply: ") + e.what());
            // A bad payload returns false without changing lastError.
            return false;
        }
    }

    bool setFeatureReport(std::span<const std::uint8_t> buffer) override
    {
        return send(FrameType::SetFeature, buffer);
    }

    bool writeOutputReport(std::span<const std::uint8_t> buffer) override
    {
        return send(FrameType::WriteOutput, buffer);
    }

    Platform::InputRead readInputReport(std::span<std::uint8_t> buffer, Platform::Event* wake,
                                        std::optional<std::chrono::milliseconds> timeout) override
    {
        return m_queue->read(buffer, wake, timeout);
    }

    std::optional<std::u16string> indexedString(std::uint8_t index) override
    {
        Request request;
        request.type = FrameType::GetString;
        request.handle = m_handle;
        request.stringIndex = index;
        const auto reply = m_link->call(request);
        if (!ok(reply)) {
            fail(reply);
            return std::nullopt;
        }
        try {
            return decodeStringReply(reply->payload);
        } catch (const FrameError& e) {
            Platform::diagnostic(Platform::Severity::Warning, std::string("sim bus: bad string reply: ") + e.what());
            return std::nullopt;
        }
    }

private:
    bool send(FrameType type, std::span<const std::uint8_t> buffer)
    {
        if (buffer.empty() || buffer.size() > 0xffff)
            return fail(EINVAL);
        Request request;
        request.type = type;
        request.handle = m_handle;
        request.report.assign(buffer.begin(), buffer.end());
        const auto reply = m_link->call(request);
        // On success this returns true; otherwise fail records the error and returns false.
        return ok(reply) || fail(reply);
    }

    bool fail(int error)
    {
        m_lastError.store(error);
        return false;
    }
    // A missing reply means the simulator or the device is gone.
    bool fail(const std::optional<ServerFrame>& reply)
    {
        // A reply with a non-Ok status on a live queue gives EIO. No reply, or a lost queue, gives
        // ENODEV.
        return fail(reply && !m_queue->lost() ? EIO : ENODEV);
    }

    std::shared_ptr<Link> m_link;
    std::uint32_t m_handle;
    Platform::HidAttributes m_attributes;
    std::optional<Platform::HidReportLengths> m_lengths;
    std::shared_ptr<InputQueue> m_queue;
    std::atomic<int> m_lastError{0};
};

class SimSubscription final : public Platform::HidSubscription {
public:
    explicit SimSubscription(std::function<void()> release) : m_release(std::move(release)) {}
    // The release runs when the subscription is destroyed, removing the handler.
    ~SimSubscription() override { m_release(); }

private:
    std::function<void()> m_release;
};

} // namespace

// Impl is shared so the subscriptions' release lambdas can outlive SimBus.
SimBus::SimBus(std::filesystem::path socketPath) : m_impl(std::make_shared<Impl>(std::move(socketPath))) {}

SimBus::~SimBus() = default;

const std::filesystem::path& SimBus::socketPath() const
{
    return m_impl->socketPath;
}

std::vector<Platform::HidDeviceInfo> SimBus::enumerate()
{
    Request request;
    request.type = FrameType::Enumerate;
    // link() throws HidBusError when it cannot connect, and that error passes through here.
    const auto reply = m_impl->link()->call(request);
    if (!ok(reply))
        throw HidBusError("cart simulator did not list its devices");
    try {
        return decodeEnumerateReply(reply->payload);
    } catch (const FrameError& e) {
        throw HidBusError(std::string("cart simulator sent a bad device list: ") + e.what());
    }
}

std::unique_ptr<Platform::HidDevice> SimBus::open(const std::string& path)
{
    std::shared_ptr<Link> link;
    try {
        link = m_impl->link();
    } catch (const HidBusError&) {
        // Unlike enumerate, open turns a connection failure into a null result.
        return nullptr;
    }
    Request request;
    request.type = FrameType::Open;
    request.path = path;
    const auto reply = link->call(request);
    if (!ok(reply))
        return nullptr;
    try {
        // The device keeps this link, even if Impl later replaces it.
        return std::make_unique<SimDevice>(link, decodeOpenReply(reply->payload));
    } catch (const FrameError& e) {
        Platform::diagnostic(Platform::Severity::Warning, std::string("sim bus: bad open reply: ") + e.what());
        return nullptr;
    }
}

std::unique_ptr<Platform::HidSubscription> SimBus::subscribe(Platform::DeviceNotificationHandler handler)
{
    // The handler is added before Subscribe is sent. On a fresh connection link() already sends
    // one Subscribe because a handler now exists, so this request is a second one.
    const auto id = m_impl->dispatcher->add(std::move(handler));
    try {
        Request request;
        request.type = FrameType::Subscribe;
        if (!ok(m_impl->link()->call(request)))
            throw HidBusError("cart simulator refused notifications");
    } catch (...) {
        // Any failure removes the handler again and rethrows.
        m_impl->dispatcher->remove(id);
        throw;
    }
    // The lambda captures impl by shared pointer, so it stays valid after SimBus is gone.
    return std::make_unique<SimSubscription>([impl = m_impl, id] { impl->dispatcher->remove(id); });
}

ControlReply SimBus::control(const std::vector<std::string>& words)
{
    Request request;
    request.type = FrameType::Control;
    request.words = words;
    std::optional<ServerFrame> reply;
    try {
        reply = m_impl->link()->call(request);
    } catch (const FrameError& e) {
        throw HidBusError(std::string("control command cannot be sent: ") + e.what());
    }
    // Only a missing reply throws; a non-Ok status returns ok == false.
    if (!reply)
        throw HidBusError("cart simulator did not answer the control command");
    ControlReply result;
    result.ok = reply->status == Status::Ok;
    try {
        result.text = decodeTextReply(reply->payload);
    } catch (const FrameError&) {
        // An undecodable payload gives "" on Ok and "failed" otherwise.
        result.text = reply->status == Status::Ok ? "" : "failed";
    }
    return result;
}

} // namespace Cartivo::Sim
