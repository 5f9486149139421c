#include "platform/servicehost/ControlDispatcher.h"

#include "platform/diag/Diagnostics.h"
#include "platform/termsignal/TerminationSignal.h"

#include <algorithm>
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
        m_ending = true;
    }
    m_stop.set();
    if (m_thread.joinable())
        m_thread.join();
    for (const ControlRequest& dropped : m_queue)
        release(dropped);
    if (m_stopRequest)
        release(*m_stopRequest);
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
        if (m_ending)
            return false;
        if (request.control == ServiceControlStop) {
            // One stop is enough; the first sender is the one logged.
            if (!m_stopRequest)
                m_stopRequest = std::move(request);
            else if (request.finished)
                m_stopRequest->coalesced.push_back(std::move(request.finished));
        } else if (request.control == ServiceControlDeviceEvent) {
            m_queue.push_back(std::move(request));
        } else if (request.control >= 128 && request.control <= 255) {
            const auto waiting = std::find_if(m_queue.begin(), m_queue.end(), [&](const ControlRequest& queued) {
                return queued.control == request.control;
            });
            if (waiting == m_queue.end())
                m_queue.push_back(std::move(request));
            else if (request.finished)
                waiting->coalesced.push_back(std::move(request.finished)); // released with the waiting one
        } else {
            const auto others = std::count_if(m_queue.begin(), m_queue.end(), [](const ControlRequest& queued) {
                return queued.control != ServiceControlDeviceEvent &&
                       (queued.control < 128 || queued.control > 255);
            });
            if (static_cast<std::size_t>(others) >= QueueLimit)
                return false;
            m_queue.push_back(std::move(request));
        }
    }
    m_wake.set();
    return true;
}

void ControlDispatcher::release(const ControlRequest& request)
{
    if (request.finished)
        request.finished->set();
    for (const auto& waiter : request.coalesced)
        waiter->set();
}

std::optional<ControlRequest> ControlDispatcher::next()
{
    std::lock_guard lock(m_mutex);
    if (m_stopRequest) {
        std::optional<ControlRequest> stop = std::move(m_stopRequest);
        m_stopRequest.reset();
        return stop;
    }
    if (m_queue.empty())
        return std::nullopt;
    ControlRequest request = std::move(m_queue.front());
    m_queue.pop_front();
    return request;
}

void ControlDispatcher::takeSignals()
{
    if (!m_signals)
        return;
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

void ControlDispatcher::run()
{
    for (;;) {
        std::array<pollfd, 3> fds{{{m_stop.fd(), POLLIN, 0}, {m_wake.fd(), POLLIN, 0}, {-1, POLLIN, 0}}};
        if (m_signals)
            fds[2].fd = m_signals->fd();
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            diagnostic(Severity::Error, std::string("The control dispatcher cannot wait: ") + std::strerror(errno));
            return;
        }
        if (fds[0].revents & POLLIN)
            return;

        if (fds[2].revents & POLLIN)
            takeSignals();
        if (fds[1].revents & POLLIN)
            m_wake.tryConsume();

        while (!m_stop.isSet()) {
            // A signal that came while requests were handled goes first.
            takeSignals();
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
            release(*request);
        }
    }
}

} // namespace Cartivo::Platform
