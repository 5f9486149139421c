#pragma once
// One copy of the application per user. The first copy holds a lock file
// and listens on a local socket beside it; a later copy finds the lock
// taken, asks the first copy over the socket to show its window, and ends.

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

namespace Cartivo::App {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `folder` holds the lock file and the socket (created when missing).
    explicit SingleInstance(const QString& folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The folder the application uses: the user's runtime folder
    // ($XDG_RUNTIME_DIR/cartivo) when there is one and no CARTIVO_ROOT is
    // set, else the user's configuration folder.
    static QString defaultFolder();

    // Takes the lock. True: this is the first copy, now listening for later
    // copies. False: another copy runs; it has been asked to show its window
    // (when it answered within a few seconds).
    bool claim();

    // Whether the other copy confirmed the request (after claim() returned false).
    bool otherCopyActivated() const noexcept { return m_activated; }

    QString lockPath() const;
    QString socketPath() const;

signals:
    // A later copy asked this one to show its window.
    void activationRequested();

private:
    void onNewConnection();

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
    bool m_activated = false;
};

} // namespace Cartivo::App
