/*
 * Implements the one-copy-per-user handshake. claim tries the lock file in the folder: on success
 * it listens on the socket beside it, and on failure it drops the lock object and forwards its
 * request through ask. The first copy handles one request line per connection, writes the answer
 * and disconnects, and that close is how the asking side knows the answer is complete. "activate"
 * is handled here by emitting activationRequested; every other request goes to the installed
 * handler.
 */
#include "app/SingleInstance.h"

#include "platform/paths/Paths.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

namespace Cartivo::App {

namespace {

constexpr const char* LockName = "CartivoApplicationMutex.lock";
constexpr const char* SocketName = "CartivoApplication.socket";
// Used both for connecting and for each wait for more answer data.
constexpr int AnswerWaitMs = 5000;
// A request is one short line; a longer one is dropped with the connection.
constexpr qint64 MaxRequest = 4096;

} // namespace

SingleInstance::SingleInstance(const QString& folder, QObject* parent) : QObject(parent), m_folder(folder) {}

SingleInstance::~SingleInstance()
{
    // Stops listening before the unique_ptr destroys the server.
    if (m_server)
        m_server->close();
}

QString SingleInstance::defaultFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // E.g. XDG_RUNTIME_DIR=/run/user/1000 gives /run/user/1000/cartivo. The runtime folder is used
    // only when it exists and no custom root is set.
    if (!Platform::Paths::hasCustomRoot() && !runtime.isEmpty() && QDir(QString::fromLocal8Bit(runtime)).exists())
        return QString::fromLocal8Bit(runtime) + QStringLiteral("/cartivo");
    return QString::fromStdString(Platform::Paths::userConfigDir().string());
}

QString SingleInstance::lockPath() const
{
    return m_folder + QLatin1Char('/') + QLatin1String(LockName);
}

QString SingleInstance::socketPath() const
{
    return m_folder + QLatin1Char('/') + QLatin1String(SocketName);
}

bool SingleInstance::otherCopyAnswered() const
{
    // "ok\n" alone or as the last line counts; a "view" line such as "1081\tok\n" ends with "ok\n"
    // but does not count.
    return m_answer.endsWith("ok\n") && (m_answer.size() == 3 || m_answer.endsWith("\nok\n"));
}

bool SingleInstance::claim(const QByteArray& request)
{
    // The folder is created when missing and limited to its owner before the lock and socket are
    // made in it.
    QDir().mkpath(m_folder);
    QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_lock = std::make_unique<QLockFile>(lockPath());
    // A lock left by a copy that died is recognised by its process id, never by age.
    m_lock->setStaleLockTime(0);
    // Never waits: the lock is taken now or not at all.
    if (m_lock->tryLock(0)) {
        // Removes a socket file left by a copy that died, so listening on the same path can
        // succeed.
        QLocalServer::removeServer(socketPath());
        m_server = std::make_unique<QLocalServer>();
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
        m_server->listen(socketPath());
        return true;
    }
    // claim still returns false when ask cannot connect; answer() is then empty.
    m_lock.reset();
    ask(request);
    return false;
}

bool SingleInstance::ask(const QByteArray& request)
{
    // Cleared first, so a failed connection leaves no earlier answer behind.
    m_answer.clear();
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(AnswerWaitMs))
        return false;
    // The newline ends the request; the first copy reads it as a line.
    socket.write(request + '\n');
    socket.flush();
    // The answer ends when the first copy closes the connection.
    while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(AnswerWaitMs))
        m_answer += socket.readAll();
    // Picks up any data that arrived together with the close.
    m_answer += socket.readAll();
    socket.disconnectFromServer();
    return true;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket* client = m_server->nextPendingConnection()) {
        // Each client deletes itself once it disconnects.
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, this, [this, client] {
            // Waits until a whole line has arrived; a partial line that grows past MaxRequest
            // drops the connection instead.
            if (!client->canReadLine()) {
                if (client->bytesAvailable() > MaxRequest)
                    client->abort();
                return;
            }
            QByteArray line = client->readLine(MaxRequest);
            if (line.endsWith('\n'))
                line.chop(1);
            // Only the first line is answered; the connection is then closed, so one request means
            // one connection.
            client->write(handle(line));
            client->flush();
            client->disconnectFromServer();
        });
    }
}

QByteArray SingleInstance::handle(const QByteArray& request)
{
    // Checked before the handler, so a handler cannot take over "activate".
    if (request == ActivateRequest) {
        emit activationRequested();
        return "ok\n";
    }
    if (m_handler)
        return m_handler(request);
    return "error unknown request\n";
}

} // namespace Cartivo::App
