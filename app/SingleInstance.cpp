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
constexpr QByteArrayView ActivateRequest = "activate\n";
constexpr QByteArrayView ActivateAnswer = "ok\n";
constexpr int AnswerWaitMs = 3000;

} // namespace

SingleInstance::SingleInstance(const QString& folder, QObject* parent) : QObject(parent), m_folder(folder) {}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

QString SingleInstance::defaultFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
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

bool SingleInstance::claim()
{
    QDir().mkpath(m_folder);
    QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_lock = std::make_unique<QLockFile>(lockPath());
    // A lock left by a copy that died is recognised by its process id, never by age.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        QLocalServer::removeServer(socketPath());
        m_server = std::make_unique<QLocalServer>();
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
        m_server->listen(socketPath());
        return true;
    }
    m_lock.reset();

    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (socket.waitForConnected(AnswerWaitMs)) {
        socket.write(ActivateRequest.data(), ActivateRequest.size());
        socket.flush();
        QByteArray answer;
        while (!answer.contains('\n') && socket.waitForReadyRead(AnswerWaitMs))
            answer += socket.readAll();
        m_activated = answer.startsWith(ActivateAnswer.toByteArray());
        socket.disconnectFromServer();
    }
    return false;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket* client = m_server->nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        // A request is one short line; anything else is dropped with the connection.
        connect(client, &QLocalSocket::readyRead, this, [this, client] {
            if (!client->canReadLine()) {
                if (client->bytesAvailable() > 64)
                    client->abort();
                return;
            }
            const QByteArray line = client->readLine(64);
            if (line == ActivateRequest.toByteArray()) {
                emit activationRequested();
                client->write(ActivateAnswer.data(), ActivateAnswer.size());
                client->flush();
            }
            client->disconnectFromServer();
        });
    }
}

} // namespace Cartivo::App
