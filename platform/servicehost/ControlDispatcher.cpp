/*
 * Runs one worker thread that passes each control request, from post() or from a blocked signal,
 * to the handler one at a time in queue order. post() appends under m_mutex and sets the
 * auto-reset m_wake. run() polls m_stop, m_wake and the signal descriptor, turns readable signals
 * into requests through signalControls, then drains the queue. The destructor refuses further
 * posts, stops and joins the thread, and sets the finished event of every request still queued.
 */
#include "platform/servicehost/ControlDispatcher.h"

#include "platform/diag/Diagnostics.h"
#include "platform/termsignal/TerminationSignal.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>

#include <poll.h>

namespace Cartivo::Platform {

namespace {

struct SignalControl {
    int signalNumber;
    std::uint32_t control;
    const char* origin;
};

// Each mapped signal with its control. blockSignals() and the dispatch loop read this same table,
// so a row added here is both blocked and dispatched.
constexpr std::array<SignalControl, 3> signalControls{{
    {SIGTERM, ServiceControlStop, "SIGTERM"},
    {SIGINT, ServiceControlStop, "SIGINT"},
    {SIGHUP, 130, "SIGHUP"},
}};

const SignalControl* findSignal(int signalNumber)
{
    for (const auto& entry : signalControls)
        if (entry.signalNumber == signalNumber)
            return &entry;
    return nullptr;
}

} // namespace

ControlDispatcher::ControlDispatcher(Handler handler, TerminationSignal* signals)
    : m_handler(std::move(handler)), m_signals(signals)
{
    m_thread = std::thread([this] { run(); });
}

ControlDispatcher::~ControlDispatcher()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock before m_stop, so a post() racing the shutdown is refused rather than
        // queued after the last drain.
        m_ending = true;
    }
    m_stop.set();
    if (m_thread.joinable())
        m_thread.join();
    // The thread is joined, so the queue is read without the lock; setting each finished event
    // releases any sender still waiting for an answer.
    for (const ControlRequest& dropped : m_queue)
        if (dropped.finished)
            dropped.finished->set();
}

std::optional<std::uint32_t> ControlDispatcher::controlForSignal(int signalNumber)
{
    if (const auto* entry = findSignal(signalNumber))
        return entry->control;
    return std::nullopt;
}

std::unique_ptr<TerminationSignal> ControlDispatcher::blockSignals()
{
    std::array<int, signalControls.size()> numbers{};
    for (std::size_t i = 0; i < signalControls.size(); ++i)
        numbers[i] = signalControls[i].signalNumber;
    return std::make_unique<TerminationSignal>(numbers);
}

bool ControlDispatcher::post(ControlRequest request)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_ending || m_queue.size() >= QueueLimit)
            return false;
        m_queue.push_back(std::move(request));
    }
    m_wake.set();
    return true;
}

std::optional<ControlRequest> ControlDispatcher::next()
{
    std::lock_guard lock(m_mutex);
    if (m_queue.empty())
        return std::nullopt;
    ControlRequest request = std::move(m_queue.front());
    m_queue.pop_front();
    return request;
}

void ControlDispatcher::run()
{
    for (;;) {
        std::array<pollfd, 3> fds{{{m_stop.fd(), POLLIN, 0}, {m_wake.fd(), POLLIN, 0}, {-1, POLLIN, 0}}};
        if (m_signals)
            fds[2].fd = m_signals->fd();
        // Any wait error other than EINTR ends the thread; requests still queued then stay until
        // the destructor releases them.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            diagnostic(Severity::Error, std::string("The control dispatcher cannot wait: ") + std::strerror(errno));
            return;
        }
        if (fds[0].revents & POLLIN)
            return;

        if (fds[2].revents & POLLIN) {
            // Signals are turned into requests before the drain below, so they are handled in the
            // same pass, behind anything posted earlier.
            while (auto sig = m_signals->take()) {
                const SignalControl* entry = findSignal(sig->number);
                if (!entry)
                    continue;
                ControlRequest request;
                request.control = entry->control;
                request.senderPid = sig->senderPid;
                request.senderUid = sig->senderUid;
                request.origin = entry->origin;
                post(std::move(request));
            }
        }
        // m_wake is cleared before the queue is drained, so a post() made during the drain sets it
        // again and the next poll() returns for it instead of missing it.
        if (fds[1].revents & POLLIN)
            m_wake.tryConsume();

        // Checking m_stop before each request ends the loop after the current handler once the
        // destructor asks; the rest of the queue is released by the destructor.
        while (!m_stop.isSet()) {
            auto request = next();
            if (!request)
                break;
            try {
                m_handler(*request);
            } catch (const std::exception& e) {
                diagnostic(Severity::Error, std::string("A control request failed: ") + e.what());
            } catch (...) {
                diagnostic(Severity::Error, "A control request failed.");
            }
            // Set even when the handler threw, so a waiting sender always learns the request is
            // over.
            if (request->finished)
                request->finished->set();
        }
    }
}

} // namespace Cartivo::Platform
