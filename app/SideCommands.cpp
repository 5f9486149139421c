/*
 * Implements the side commands of the main window: exporting the history log through a save
 * dialog, replacing the battery, sending control codes to the service, opening help pages and web
 * addresses, and registering these on the command dispatcher. Each service exchange sends a code
 * over the control socket under a wait cursor and reports failures both to the log and in a
 * message box. Battery replacement sends code 131 and then reads ReplaceResult from the settings
 * store, so the reply must arrive before that read. Every box goes through showBox, which gives
 * each kind of box its own object name.
 */
#include "app/SideCommands.h"

#include "app/HistoryGraph.h"
#include "app/SideDialogs.h"
#include "common/history/HistoryFile.h"
#include "common/log/Log.h"
#include "common/settings/Settings.h"
#include "platform/paths/Paths.h"
#include "platform/servicehost/ControlChannel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QUrl>

#include <array>
#include <cstring>

namespace Cartivo::App {

namespace {

// Pairs a result code of HistoryFile's Export with the text and icon of the box that reports it.
struct ExportResult {
    int result;
    const char* text;
    QMessageBox::Icon icon;
};

constexpr std::array<ExportResult, 3> ExportResults{{
    {0, "History log file was exported successfully.", QMessageBox::Information},
    {1, "Illegal export log file selected.", QMessageBox::Critical},
    {2, "Error while exporting.", QMessageBox::Critical},
}};

// The save dialog's file types from the names alone: the stock provider
// reads each file of the folder to guess its type, and a named pipe or a
// device in the folder would hang the dialog on that read.
class NameOnlyIconProvider : public QFileIconProvider {
public:
    // Derives the type shown in the save dialog from the name alone. For example, "log.csv" shows
    // as "CSV File", a name without a suffix as "File", and a directory as "Folder".
    QString type(const QFileInfo& info) const override
    {
        if (info.isDir())
            return QStringLiteral("Folder");
        const QString suffix = info.suffix();
        return suffix.isEmpty() ? QStringLiteral("File") : suffix.toUpper() + QStringLiteral(" File");
    }
};

const ExportResult& exportResult(int result)
{
    for (const ExportResult& entry : ExportResults)
        if (entry.result == result)
            return entry;
    // Any code not in the table, such as -1 or 7, falls back to the last entry, "Error while
    // exporting.".
    return ExportResults.back();
}

int showBox(QWidget* parent, QMessageBox::Icon icon, const char* caption, const QString& text,
            QMessageBox::StandardButtons buttons = QMessageBox::Ok, const char* name = "messageBox")
{
    QMessageBox box(icon, QString::fromLatin1(caption), text, buttons, parent);
    box.setObjectName(QString::fromLatin1(name));
    return box.exec();
}

bool askYes(QWidget* parent, QMessageBox::Icon icon, const char* question)
{
    // Only Yes counts as consent, and any other answer returns false.
    return showBox(parent, icon, ReplaceCaption, QString::fromLatin1(question), QMessageBox::Yes | QMessageBox::No,
                   "replaceQuestion") == QMessageBox::Yes;
}

void replaceFailed(QWidget* parent)
{
    showBox(parent, QMessageBox::Critical, ReplaceCaption, QString::fromLatin1(ReplaceFailedText));
}

std::string formatted(const char* format, const std::string& value)
{
    // Replaces only the first "%s", and a format without one is returned unchanged. For example,
    // "Error: %s" with "timeout" gives "Error: timeout".
    std::string text(format);
    if (const auto at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, value);
    return text;
}

} // namespace

QString exportResultText(int result)
{
    return QString::fromLatin1(exportResult(result).text);
}

int exportHistoryLog(QWidget* parent)
{
    // The working directory is captured before the dialog opens and restored at the end, whether
    // or not a file was chosen.
    const QString remembered = QDir::currentPath();
    QFileDialog dialog(parent, QString::fromLatin1(ExportDialogTitle), remembered, QString::fromLatin1(ExportFilter));
    dialog.setObjectName(QStringLiteral("exportDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.setOption(QFileDialog::ReadOnly, false);
    // The provider is a local that stays alive for the whole exec below.
    NameOnlyIconProvider icons;
    dialog.setIconProvider(&icons);
    // Needs both acceptance and a non-empty selection. Otherwise nothing is exported and the
    // function returns -1.
    const bool chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    const QString target = chosen ? dialog.selectedFiles().constFirst() : QString();
    int result = -1;
    if (chosen) {
        HistoryFile history(ConfigIndex::HistoryFilePath);
        result = history.Export(std::nullopt, std::nullopt, target.toStdString());
        const ExportResult& entry = exportResult(result);
        showBox(parent, entry.icon, ExportCaption, QString::fromLatin1(entry.text), QMessageBox::Ok, "exportResultBox");
    }
    QDir::setCurrent(remembered);
    return result;
}

void replaceBattery(QWidget* parent)
{
    // Two confirmations are needed, and a No to either one ends the command before anything is
    // sent.
    if (!askYes(parent, QMessageBox::NoIcon, ReplaceFirstQuestion) ||
        !askYes(parent, QMessageBox::Question, ReplaceSecondQuestion))
        return;

    // Code 131 makes the service reset its counters and store the outcome in
    // ReplaceResult before it answers.
    // The service answers once it has reset its counters; the wait cursor
    // shows the application is waiting for it.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The call blocks until the service answers or fails, and the cursor is restored before any
    // box appears.
    const auto reply = Platform::sendControlCode(Platform::Paths::controlSocketPath(), 131);
    QApplication::restoreOverrideCursor();
    if (reply.result != Platform::ControlDelivery::Delivered) {
        // Failed means the socket could not be used at all. Any other undelivered result means the
        // code was not accepted, and each case logs its own message.
        const char* format = reply.result == Platform::ControlDelivery::Failed
                                 ? "Unable to open service while replacing battery. Error: %s"
                                 : "Unable to control service while replacing battery. Error: %s";
        LogError(formatted(format, reply.detail));
        replaceFailed(parent);
        return;
    }
    ConfigParameter& outcome = configParameter(ConfigIndex::ReplaceResult);
    // Both an unreadable setting and a stored 0 count as failure. Only a non-zero value leads to
    // the success box.
    if (!readFromRegistry(outcome) || outcome.value().asInt32() == 0) {
        LogError(formatted("Failt to Replace Battery. Error: %s", "the service did not reset the battery counters"));
        replaceFailed(parent);
        return;
    }
    // No reset to 0 here: the outcome lives in the service's own state file,
    // which desktop users cannot write, and the service stores a fresh 0 or 1
    // at every code 131 before it answers, so no stale success can be read.
    showBox(parent, QMessageBox::Information, ReplaceCaption, QString::fromLatin1(ReplaceDoneText));
}

bool notifyService(std::initializer_list<std::uint32_t> codes, QWidget* parent)
{
    // Codes go out one at a time in the given order. The first undelivered code stops the loop, so
    // later codes are never sent. An empty list returns true.
    for (const std::uint32_t code : codes) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const auto reply = Platform::sendControlCode(Platform::Paths::controlSocketPath(), code);
        QApplication::restoreOverrideCursor();
        if (reply.result == Platform::ControlDelivery::Delivered)
            continue;
        QString text;
        if (reply.result == Platform::ControlDelivery::Failed) {
            // The socket itself could not be used: the service cannot be reached at all.
            text = QStringLiteral("Failed to open handle to CartivoService.  Error code %1.  %2")
                       .arg(reply.error)
                       .arg(QString::fromLocal8Bit(std::strerror(reply.error)));
        } else {
            text = QStringLiteral("The control message \"%1\" could not be sent to the client service. This means "
                                  "that some parameters may not have been set.\n\nThe error code is %2")
                       .arg(code)
                       .arg(reply.error);
        }
        LogError(text.toStdString() + " (" + reply.detail + ")");
        // The box offers Ok and Cancel, but the answer is ignored and the function returns false
        // either way.
        showBox(parent, QMessageBox::Critical, "Cartivo", text, QMessageBox::Ok | QMessageBox::Cancel,
                "serviceNotificationBox");
        return false;
    }
    return true;
}

std::filesystem::path helpFolder()
{
    const std::filesystem::path bin = QCoreApplication::applicationDirPath().toStdString();
    // Goes up from the executable's folder to its parent and then down. For example,
    // /opt/cartivo/bin gives /opt/cartivo/share/cartivo/help.
    return (bin.parent_path() / "share" / "cartivo" / "help").lexically_normal();
}

QString helpPageName(const QString& topic)
{
    // A leading "::/" is dropped. For example, "::/power.htm" gives "power.htm", and "::/" alone
    // becomes empty and so opens index.htm.
    QString page = topic;
    if (page.startsWith(QStringLiteral("::/")))
        page.remove(0, 3);
    if (page.isEmpty())
        return QStringLiteral("index.htm");
    // A plain page name only: a topic never leads out of the help folder.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]+\\.html?$"));
    // Anything else, such as "../x.htm" or "a/b.html", gives an empty name, which openHelpIn
    // refuses.
    return plain.match(page).hasMatch() ? page : QString();
}

bool openHelp(const QString& topic, QWidget* parent)
{
    return openHelpIn(helpFolder(), topic, parent);
}

bool openHelpIn(const std::filesystem::path& helpPages, const QString& topic, QWidget* parent)
{
    const QString page = helpPageName(topic);
    if (page.isEmpty()) {
        LogWarning("A help link named no help page: " + topic.toStdString());
        return false;
    }
    QDir folder(QString::fromStdString(helpPages.string()));
    // A missing help folder is reported in a box, yet the page is still tried in the current
    // directory.
    if (!folder.exists()) {
        showBox(parent, QMessageBox::Critical, "Error", QString::fromLatin1(HelpMissingText), QMessageBox::Ok,
                "helpMissingBox");
        folder = QDir::current();
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder.absoluteFilePath(page)));
}

bool openWebAddress(const QString& address)
{
    // fromUserInput supplies a scheme for bare host names. Only http, https and mailto are opened,
    // and anything else is logged and refused.
    const QUrl url = QUrl::fromUserInput(address.trimmed());
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QStringLiteral("http") && scheme != QStringLiteral("https") &&
                           scheme != QStringLiteral("mailto"))) {
        LogWarning("The About web address is no web address and was not opened: " + address.toStdString());
        return false;
    }
    return QDesktopServices::openUrl(url);
}

void registerSideCommands(CommandDispatcher& commands, std::function<QWidget*()> parent, std::function<bool()> fahrenheit)
{
    // Each handler calls parent() when the command runs, so every box is parented on the widget
    // current at that moment.
    commands.setHandler(Command::ExportHistoryLog, [parent] { exportHistoryLog(parent()); });
    commands.setHandler(Command::ReplaceBattery, [parent] { replaceBattery(parent()); });
    commands.setHandler(Command::About, [parent] {
        AboutDialog dialog([](const QString& address) { openWebAddress(address); }, parent());
        dialog.exec();
    });
    commands.setHandler(Command::PowerSystemInfo, [parent] {
        // shown is set only after construction. The callback runs only during exec, so it always
        // parents its error box on the live dialog.
        PowerSystemInfoDialog* shown = nullptr;
        PowerSystemInfoDialog dialog([&shown] { notifyService({132}, shown); }, parent());
        shown = &dialog;
        dialog.exec();
    });
    commands.setHandler(Command::NetworkStatus, [parent] {
        NetworkStatusDialog dialog(parent());
        dialog.exec();
    });
    commands.setHandler(Command::ViewHistoryGraph,
                        [parent, fahrenheit] { showHistoryGraph(parent(), fahrenheit && fahrenheit()); });
    commands.setHandler(Command::Help, [parent] { openHelp({}, parent()); });
}

} // namespace Cartivo::App
