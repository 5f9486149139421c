/*
 * Shows and withdraws desktop notifications by calling the org.freedesktop.Notifications service
 * on the session bus through Qt D-Bus. The DBusNotifier behind the DesktopNotifier interface is
 * reachable only through makeDBusNotifier, and each of its calls uses the session bus afresh
 * rather than a connection it keeps.
 */
#include "platform/notify/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QStringList>
#include <QVariantMap>

namespace Cartivo::Platform {

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");

class DBusNotifier final : public DesktopNotifier {
public:
    explicit DBusNotifier(std::string applicationName) : m_name(QString::fromStdString(applicationName)) {}

    // True only when the session bus is connected and the notification service's name is
    // registered on it; a failed registration query also counts as unavailable.
    bool available() const override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected() || !bus.interface())
            return false;
        const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(Service);
        return registered.isValid() && registered.value();
    }

    std::uint32_t notify(const std::string& summary, const std::string& body, bool urgent) override
    {
        QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
        QVariantMap hints;
        // Urgency 2 is the specification's critical level and 1 its normal level.
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(urgent ? 2 : 1));
        // Arguments follow the Notify signature: application name, replaces-id 0 (a new
        // notification), icon name, summary, body, no actions, hints, then an expiry of 0 (never
        // expires) when urgent or -1 (the server's default).
        call << m_name << quint32(0) << QStringLiteral("dialog-warning") << QString::fromStdString(summary)
             << QString::fromStdString(body) << QStringList() << hints << qint32(urgent ? 0 : -1);
        // Blocks for at most 2000 ms; an error or time-out gives an invalid reply, so the caller
        // gets 0.
        const QDBusReply<quint32> reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
        return reply.isValid() ? reply.value() : 0;
    }

    void close(std::uint32_t id) override
    {
        // 0 is what notify() returns on failure, so there is nothing to close.
        if (id == 0)
            return;
        QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("CloseNotification"));
        call << quint32(id);
        // Fire and forget: the reply is not awaited.
        QDBusConnection::sessionBus().call(call, QDBus::NoBlock);
    }

private:
    QString m_name;
};

} // namespace

std::unique_ptr<DesktopNotifier> makeDBusNotifier(std::string applicationName)
{
    return std::make_unique<DBusNotifier>(std::move(applicationName));
}

} // namespace Cartivo::Platform
