#pragma once
// One copy of the application per user. The first copy holds a lock file
// and listens on a local socket beside it (only this user may connect); a
// later copy finds the lock taken, sends the first copy one request line over
// the socket, and ends. The requests:
//   "activate"          show the window (what a plain second start does)
//   "view"              the texts the window shows, one "<control id>\t<text>" line each
//   "snapshot <path>"   save a PNG picture of the window to the absolute path
// Every answer ends with the line "ok" or "error <reason>".

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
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

    static constexpr const char* ActivateRequest = "activate";

    // Answers a request line (without its newline) of a later copy; the
    // answer's last line is "ok" or "error <reason>". Requests other than
    // "activate" go here; without a handler they are refused.
    using RequestHandler = std::function<QByteArray(const QByteArray& request)>;
    void setRequestHandler(RequestHandler handler) { m_handler = std::move(handler); }

    // Takes the lock. True: this is the first copy, now listening for later
    // copies. False: another copy runs; it has been sent `request` and its
    // answer (when it gave one within a few seconds) is in answer().
    bool claim(const QByteArray& request = ActivateRequest);

    // Only asks: sends `request` to the running copy without ever taking the
    // lock, so a query started just before the first copy cannot stand in
    // for it. False when no copy answers on the socket.
    bool ask(const QByteArray& request);

    // The other copy's answer to the request (after claim() returned false
    // or ask() returned true).
    const QByteArray& answer() const noexcept { return m_answer; }
    // Whether that answer ended with "ok".
    bool otherCopyAnswered() const;

    QString lockPath() const;
    QString socketPath() const;

signals:
    // A later copy asked this one to show its window.
    void activationRequested();

private:
    void onNewConnection();
    QByteArray handle(const QByteArray& request);

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
    RequestHandler m_handler;
    QByteArray m_answer;
};

} // namespace Cartivo::App
