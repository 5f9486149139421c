/*
 * Serves the simulator over a local socket. The accept thread wraps each new connection in a
 * Client, which opens its own simulator session and runs a thread that receives request frames,
 * calls the matching Simulator method and replies on the same connection. Session events arrive
 * through the SessionListener callbacks and go to an event sink, at first the client's own
 * connection; an AttachEvents request carrying a session number and key from Hello redirects that
 * session's events to the requesting connection. Clients whose thread ended are removed on the
 * next accept or when the server is destroyed, always outside m_mutex.
 */
#include "sim/core/SimServer.h"

#include "platform/diag/Diagnostics.h"

#include <atomic>
#include <random>

namespace Cartivo::Sim {

using namespace Protocol;

namespace {
// How long an event send may wait for a client that has stopped reading before that client is
// marked lagging.
constexpr auto EventGrace = std::chrono::milliseconds(1000);
}

class SimServer::Client final : public SessionListener {
public:
    Client(SimServer& server, std::shared_ptr<Platform::LocalConnection> connection)
        : m_server(server), m_simulator(server.m_simulator), m_connection(std::move(connection)),
          m_eventSink(m_connection), m_stop(server.m_stop), m_key(newKey())
    {
        // The session is opened before the thread starts, so run and handle always see a valid
        // m_session.
        m_session = m_simulator.openSession(*this);
        m_thread = std::thread([this] { run(); });
    }

    ~Client() override
    {
        // Shutting the connection down ends the blocked receive in run so join returns; the
        // session is closed after the thread has stopped using it.
        m_connection->shutdown();
        m_thread.join();
        m_simulator.closeSession(m_session);
    }

    bool finished() const { return m_finished.load(); }
    std::uint32_t session() const { return m_session; }
    std::uint64_t key() const { return m_key; }

    void setEventSink(std::shared_ptr<Platform::LocalConnection> sink)
    {
        std::lock_guard lock(m_sinkMutex);
        m_eventSink = std::move(sink);
    }

    // SessionListener: called under the simulator's lock; only sends.
    void inputReport(std::uint32_t handle, std::span<const std::uint8_t> report) override
    {
        sendEvent(encodeInputReport(handle, report));
    }
    void deviceChange(const Platform::DeviceNotification& notification) override
    {
        sendEvent(encodeDeviceChange(notification));
    }
    void handleLost(std::uint32_t handle) override { sendEvent(encodeHandleLost(handle)); }

private:
    // Two random_device draws fill the key's high and low halves; attachEvents redirects a
    // session's events only for a caller presenting this key.
    static std::uint64_t newKey()
    {
        std::random_device random;
        return (static_cast<std::uint64_t>(random()) << 32) | random();
    }

    // Send failures are logged rather than thrown, so one failed reply does not end the receive
    // loop.
    void send(const std::vector<std::uint8_t>& frame)
    {
        try {
            m_connection->send(frame);
        } catch (const std::exception& e) {
            Platform::diagnostic(Platform::Severity::Warning, std::string("simulator: send failed: ") + e.what());
        }
    }
    // Events are sent under the simulator's lock: a client that does not
    // read them gets a second to make room, and once it let that pass its
    // events are dropped (without waiting) until it reads again, so it
    // cannot stall the cart.
    void sendEvent(const std::vector<std::uint8_t>& frame)
    {
        // The sink is copied under m_sinkMutex and used outside it, so setEventSink never waits
        // behind a slow send, and the copy keeps that connection alive for the send.
        std::shared_ptr<Platform::LocalConnection> sink;
        {
            std::lock_guard lock(m_sinkMutex);
            sink = m_eventSink;
        }
        try {
            const bool lagging = m_lagging.load();
            // The first send to a non-reading client waits up to EventGrace; while m_lagging is
            // set, later sends wait 0 ms, and one frame sent clears it. Example: the client
            // stalls, the first event waits 1 s and fails, the next events drop at once, and a
            // send that fits restores the 1 s grace.
            const bool sent = sink->sendWithin(frame, lagging ? std::chrono::milliseconds(0) : EventGrace);
            m_lagging.store(!sent);
            // Logged only on the switch into lagging, not for every dropped frame.
            if (!sent && !lagging)
                Platform::diagnostic(Platform::Severity::Warning,
                                     "simulator: a client does not read its events; its events are dropped");
        } catch (const std::exception& e) {
            Platform::diagnostic(Platform::Severity::Warning, std::string("simulator: send failed: ") + e.what());
        }
    }

    void run()
    {
        try {
            for (;;) {
                // Receives with no timeout until stop is set; frames above MaxFrame come back as
                // TooLarge and are answered with an error while the connection stays open, and any
                // status other than Message ends the loop.
                auto received = m_connection->receive(&m_stop, std::nullopt, MaxFrame);
                if (received.status == Platform::ReceiveStatus::TooLarge) {
                    send(encodeProtocolError("frame longer than " + std::to_string(MaxFrame) + " bytes ignored"));
                    continue;
                }
                if (received.status != Platform::ReceiveStatus::Message)
                    break;
                handle(received.message);
            }
        } catch (const std::exception& e) {
            Platform::diagnostic(Platform::Severity::Warning, std::string("simulator: client dropped: ") + e.what());
        }
        // Closing the session and marking finished lets acceptLoop or the server destructor reap
        // this client.
        m_simulator.closeSession(m_session);
        m_finished.store(true);
    }

    void handle(const std::vector<std::uint8_t>& frame)
    {
        Request request;
        try {
            request = decodeRequest(frame);
        } catch (const FrameError& e) {
            // Answer as a reply when the header is there, so a waiting
            // client is released; else as a free-standing error.
            if (frame.size() < 5) {
                send(encodeProtocolError(e.what()));
                return;
            }
            // The header is the type byte then a little-endian 32-bit id: bytes 1 to 4 holding 07
            // 00 00 00 give id 7; frames under 5 bytes carry no full id and get an id-less error
            // above.
            const std::uint32_t id = frame[1] | (frame[2] << 8) | (frame[3] << 16)
                                     | (static_cast<std::uint32_t>(frame[4]) << 24);
            // A known request type gets a BadRequest reply of that type so the waiting request is
            // answered; any other first byte gets a protocol error tagged with the id.
            if (isRequestType(frame[0]))
                send(encodeTextReply(static_cast<FrameType>(frame[0]), id, Status::BadRequest, e.what()));
            else
                send(encodeProtocolError(e.what(), id));
            return;
        }
        // Maps a simulator boolean to Ok or Failed; failed Open, GetFeature and GetString replies
        // carry no text.
        const auto status = [](bool ok) { return ok ? Status::Ok : Status::Failed; };
        switch (request.type) {
        case FrameType::Enumerate:
            send(encodeEnumerateReply(request.id, m_simulator.enumerate()));
            break;
        case FrameType::Open:
            if (const auto reply = m_simulator.open(m_session, request.path))
                send(encodeOpenReply(request.id, *reply));
            else
                send(encodeReply(request.type, request.id, Status::Failed));
            break;
        case FrameType::Close:
            m_simulator.close(m_session, request.handle);
            send(encodeReply(request.type, request.id, Status::Ok));
            break;
        case FrameType::GetFeature:
            if (const auto report = m_simulator.getFeature(m_session, request.handle, request.reportId, request.length))
                send(encodeFeatureReply(request.id, *report));
            else
                send(encodeReply(request.type, request.id, Status::Failed));
            break;
        case FrameType::SetFeature:
            send(encodeReply(request.type, request.id,
                             status(m_simulator.setFeature(m_session, request.handle, request.report))));
            break;
        case FrameType::WriteOutput:
            send(encodeReply(request.type, request.id,
                             status(m_simulator.writeOutput(m_session, request.handle, request.report))));
            break;
        case FrameType::GetString:
            if (const auto text = m_simulator.indexedString(m_session, request.handle, request.stringIndex))
                send(encodeStringReply(request.id, *text));
            else
                send(encodeReply(request.type, request.id, Status::Failed));
            break;
        case FrameType::Control: {
            const auto result = m_simulator.control(request.words);
            send(encodeTextReply(request.type, request.id, status(result.ok), result.text));
            break;
        }
        case FrameType::Subscribe:
            m_simulator.subscribe(m_session);
            send(encodeReply(request.type, request.id, Status::Ok));
            break;
        case FrameType::Hello:
            // Hello gives the client its session number and key, the pair AttachEvents needs on
            // another connection.
            send(encodeHelloReply(request.id, HelloReply{m_session, m_key}));
            break;
        case FrameType::AttachEvents:
            // The session and key in the request name another client; on success that client's
            // events go to this connection from then on.
            send(encodeReply(request.type, request.id,
                             status(m_server.attachEvents(request.session, request.key, m_connection))));
            break;
        default:
            send(encodeTextReply(request.type, request.id, Status::BadRequest, "not a request"));
            break;
        }
    }

    SimServer& m_server;
    Simulator& m_simulator;
    std::shared_ptr<Platform::LocalConnection> m_connection;
    std::mutex m_sinkMutex;
    std::shared_ptr<Platform::LocalConnection> m_eventSink;
    Platform::Event& m_stop;
    std::uint64_t m_key;
    std::uint32_t m_session = 0;
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_lagging{false};
    std::thread m_thread;
};

SimServer::SimServer(Simulator& simulator, const std::filesystem::path& path)
    : m_simulator(simulator), m_server(path)
{
    // The accept thread starts only after m_server is listening and every member is built.
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

SimServer::~SimServer()
{
    // Setting stop ends the accept wait and every client's receive, since all of them wait on
    // m_stop.
    m_stop.set();
    m_acceptThread.join();
    // Joined outside the lock: a client thread may be waiting for it.
    std::list<std::unique_ptr<Client>> clients;
    {
        std::lock_guard lock(m_mutex);
        clients.swap(m_clients);
    }
    // Each Client destructor shuts its connection, joins its thread and closes its session.
    clients.clear();
}

bool SimServer::attachEvents(std::uint32_t session, std::uint64_t key,
                             const std::shared_ptr<Platform::LocalConnection>& connection)
{
    std::lock_guard lock(m_mutex);
    for (const auto& client : m_clients) {
        // Finished clients are skipped, so a dropped session's number matches nothing; the first
        // live match decides, and a wrong key fails without looking further.
        if (client->session() == session && !client->finished()) {
            if (client->key() != key)
                return false;
            client->setEventSink(connection);
            return true;
        }
    }
    return false;
}

void SimServer::acceptLoop()
{
    for (;;) {
        std::unique_ptr<Platform::LocalConnection> connection;
        try {
            // accept returns null once stop is set, which ends the loop; an accept error is logged
            // and also ends accepting, leaving existing clients running.
            connection = m_server.accept(&m_stop);
        } catch (const std::exception& e) {
            Platform::diagnostic(Platform::Severity::Error, std::string("simulator: accept failed: ") + e.what());
            return;
        }
        if (!connection)
            return;
        std::list<std::unique_ptr<Client>> finished;
        {
            std::lock_guard lock(m_mutex);
            // Finished clients are spliced out under the lock without copying, then destroyed at
            // the clear below after the lock is released, because destruction joins their threads.
            for (auto it = m_clients.begin(); it != m_clients.end();) {
                auto next = std::next(it);
                if ((*it)->finished())
                    finished.splice(finished.end(), m_clients, it);
                it = next;
            }
            // The Client constructor opens its session and starts its thread while m_mutex is
            // held.
            m_clients.push_back(std::make_unique<Client>(*this, std::move(connection)));
        }
        finished.clear(); // joined outside the lock
    }
}

} // namespace Cartivo::Sim
