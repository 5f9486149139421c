// The side dialogs and commands: export, battery replacement (against a
// control socket the test serves), About, Power System Info, Network Status
// Detail and help, with their modal boxes answered by a script.

#include "QtTestEnvironment.h"

#include "app/Commands.h"
#include "app/SideCommands.h"
#include "app/SideDialogs.h"
#include "app/ViewWidgets.h"
#include "common/settings/Settings.h"
#include "common/state/Providers.h"
#include "platform/paths/Paths.h"
#include "platform/servicehost/ControlChannel.h"
#include "support/TempRoot.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>

namespace Cartivo::App {
namespace {

// Answers the modal windows that open while `run` runs, one step per
// window, in order; records every message box's caption and text.
class ModalScript {
public:
    using Step = std::function<void(QWidget*)>;

    // The 5 ms timer only gets to fire inside the event loops of the modal windows that work()
    // opens, so a run that shows no modal window never calls poll.
    explicit ModalScript(std::vector<Step> steps) : m_steps(std::move(steps))
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
    }

    void run(const std::function<void()>& work)
    {
        m_timer.start();
        work();
        m_timer.stop();
    }

    std::vector<QString> boxes;      // "caption|text" of each message box seen
    // Steps not yet used; zero means every scripted step was applied to a window.
    std::size_t unanswered() const { return m_steps.size() - m_next; }

private:
    // Each tick handles a newly active modal window once: the m_last check stops the same box
    // being answered again on every tick. The text is recorded before the step runs, because the
    // step may close the box. Windows beyond the script are rejected when they are dialogs so a
    // test cannot hang on them; other modal widgets are left alone.
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == m_last.data())
            return;
        m_last = modal;
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            boxes.push_back(box->windowTitle() + QLatin1Char('|') + box->text());
        if (m_next < m_steps.size())
            m_steps[m_next++](modal);
        else if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
    }

    std::vector<Step> m_steps;
    std::size_t m_next = 0;
    QPointer<QWidget> m_last; // null once that window is gone, so one at the same address counts as new
    QTimer m_timer;
};

// Clicks the given standard button of a message box; a window that is not a QMessageBox is
// ignored.
ModalScript::Step press(QMessageBox::StandardButton button)
{
    return [button](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w))
            box->button(button)->click();
    };
}

// Checks the export save dialog's caption, filter and default suffix, then enters the path. A
// failed ASSERT_NE returns from this lambda only, leaving the dialog open.
ModalScript::Step chooseFile(const QString& path)
{
    return [path](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Cartivo - Export History Log"));
        EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("Comma Separated Values File(*.csv)")});
        EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("csv"));
        dialog->selectFile(path);
        // Queued: the file dialog may ask whether to replace the file, which the script answers next.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    };
}

// Dismisses the dialog as if the user pressed Cancel.
ModalScript::Step cancel()
{
    return [](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); };
}

// Binary mode, so the CRLF line ends compare byte for byte with what was written.
std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates any missing parent folders first, then writes the text unchanged in binary mode.
void writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A history file's two header lines with CRLF line ends; Lines holds two data rows. A file of
// Header alone counts as having no lines to export.
constexpr const char* Header = "Norvane Cartivo History for cart: Ward 3, firmware version: 2.10\r\n"
                               "Date,Percent Load,Battery Voltage,Charge Current,System Temperature,Charge "
                               "Remaining,Battery Replacement\r\n";
constexpr const char* Lines = "2026-12-13T10:00:00+00:00,12,25.4,0.8,31,97,0\r\n"
                              "2026-12-13T10:00:30+00:00,13,25.3,0.8,31,97,0\r\n";

class SideDialogsTest : public ::testing::Test {
protected:
    // All tests share one process, so the seven providers are reset to not connected and nothing
    // set by an earlier test shows up here. The HistoryFilePath setting is pointed at a file
    // inside this test's folder.
    void SetUp() override
    {
        for (int type = 1; type <= 7; ++type)
            ResetToNotConnected(*providerOfType(type));
        history = folder / "history/history.csv";
        configParameter(ConfigIndex::HistoryFilePath).setString(history.string());
        // The save dialog starts in the current directory and looks at every
        // file there: a quiet folder of the test's own, not the build tree.
        previousDirectory = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString(folder.path().string()));
    }

    // Restores the working directory that SetUp changed, so later tests start where they expect.
    void TearDown() override { QDir::setCurrent(previousDirectory); }

    // Labels are found by an object name equal to their numeric id; a missing label gives
    // "<missing id>" so the failing expectation names the id instead of dereferencing null.
    QString field(QWidget& dialog, int id)
    {
        auto* label = dialog.findChild<QLabel*>(QString::number(id));
        return label ? label->text() : QStringLiteral("<missing %1>").arg(id);
    }

    Cartivo::Test::TempFolder folder{"cartivo-side"};
    std::filesystem::path history;
    QString previousDirectory;
};

// ---- Export History Log ---------------------------------------------------

struct ExportCase {
    // result is the code exportHistoryLog returns and exportResultText turns into the final
    // message; targetWritten says whether the chosen file must hold the history's bytes
    // afterwards.
    const char* name;
    std::string historyText; // empty: no history file
    bool targetIsHistory;
    const char* target;       // relative to the test folder, or an absolute path
    int result;
    bool targetWritten;
};

TEST_F(SideDialogsTest, ExportShowsTheResultOfEveryCase)
{
    const std::vector<ExportCase> cases{
        {"every line", std::string(Header) + Lines, false, "out/export.csv", 0, true},
        {"header only", Header, false, "out/empty.csv", 0, false},
        {"the history itself", std::string(Header) + Lines, true, "", 1, false},
        {"no history file", "", false, "out/none.csv", 2, false},
    };
    for (const ExportCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed on every round so the "no history file" case really has none and no case
        // inherits the previous one's file.
        std::filesystem::remove(history);
        if (!c.historyText.empty())
            writeFile(history, c.historyText);
        std::filesystem::create_directories(folder / "out");
        const std::filesystem::path target =
            c.targetIsHistory ? history : (c.target[0] == '/' ? std::filesystem::path(c.target) : folder / c.target);
        std::vector<ModalScript::Step> steps{chooseFile(QString::fromStdString(target.string()))};
        // Only the history file already exists when chosen, so only that case gets the replace
        // question before the result box.
        if (c.targetIsHistory)
            steps.push_back(press(QMessageBox::Yes)); // the dialog's overwrite question
        steps.push_back(press(QMessageBox::Ok));
        ModalScript script(steps);
        const QString before = QDir::currentPath();
        int result = -1;
        // No parent window, the same call the command makes with none.
        script.run([&] { result = exportHistoryLog(nullptr); });
        EXPECT_EQ(result, c.result);
        // The result box is the last one shown, after any replace question.
        ASSERT_FALSE(script.boxes.empty());
        EXPECT_EQ(script.boxes.back(), QStringLiteral("Cartivo - Export history log|") + exportResultText(c.result));
        // Exporting must leave the current directory where it was.
        EXPECT_EQ(QDir::currentPath(), before);
        // A written export is a byte copy of the history, header included; the header-only and
        // no-history cases must not create the target at all.
        if (c.targetWritten) {
            EXPECT_EQ(readAll(target), c.historyText);
        } else if (!c.targetIsHistory) {
            EXPECT_FALSE(std::filesystem::exists(target));
        }
        if (c.targetIsHistory) {
            EXPECT_EQ(readAll(history), c.historyText) << "the history is never touched";
        }
    }
    EXPECT_EQ(exportResultText(1), QStringLiteral("Illegal export log file selected."));
}

// Cancelling the file dialog returns -1, shows no message box, and uses up the one cancel step.
TEST_F(SideDialogsTest, ACancelledExportChangesNothingAndShowsNothing)
{
    writeFile(history, std::string(Header) + Lines);
    const QString before = QDir::currentPath();
    ModalScript script({cancel()});
    int result = 0;
    script.run([&] { result = exportHistoryLog(nullptr); });
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(script.boxes.empty());
    EXPECT_EQ(script.unanswered(), 0u);
    EXPECT_EQ(QDir::currentPath(), before);
}

// ---- Replace Battery and Send Power Data Now -------------------------------

// Plays the service's side of the control socket: code 131 stores the
// outcome in ReplaceResult before it is answered.
class FakeService : public Platform::ControlServer::Handler {
public:
    // Listens on the same control socket path the application sends to, creating its folder first.
    explicit FakeService(int replaceOutcome) : outcome(replaceOutcome)
    {
        std::filesystem::create_directories(Platform::Paths::controlSocketPath().parent_path());
        server = std::make_unique<Platform::ControlServer>(Platform::Paths::controlSocketPath(), *this);
    }
    // Every received code is recorded. For 131 the outcome goes to the registry and the in-memory
    // value is reset to 0 afterwards, so the application sharing this process can only see the
    // outcome by reading the registry.
    std::shared_ptr<Platform::Event> deliver(std::uint32_t code, const Platform::PeerCredentials&) override
    {
        codes.push_back(code);
        if (code == 131) {
            // Into the registry only: the application must read it afresh.
            ConfigParameter& result = configParameter(ConfigIndex::ReplaceResult);
            result.setLong(outcome);
            writeToRegistry(result);
            result.setLong(0);
        }
        return handledAlready();
    }
    void rejected(const std::string&, const Platform::PeerCredentials&) override {}

    int outcome;
    std::vector<std::uint32_t> codes; // read after the server has stopped
    std::unique_ptr<Platform::ControlServer> server;
};

struct ReplaceCase {
    const char* name;
    // nullopt leaves no server listening, so sending code 131 fails.
    std::optional<int> service; // the outcome the service stores; nullopt: no service
    std::vector<QMessageBox::StandardButton> answers;
    std::vector<std::uint32_t> codesSent;
    const char* lastBox; // empty: no message after the questions
};

// Each case answers the two questions, then checks the codes the service received and the outcome
// in the registry.
TEST_F(SideDialogsTest, ReplaceBatteryAsksTwiceThenReportsTheServicesOutcome)
{
    const QString caption = QStringLiteral("Cartivo - Replace Battery|");
    const std::vector<ReplaceCase> cases{
        {"replaced", 1, {QMessageBox::Yes, QMessageBox::Yes}, {131}, ReplaceDoneText},
        {"the service could not reset", 0, {QMessageBox::Yes, QMessageBox::Yes}, {131}, ReplaceFailedText},
        {"service stopped", std::nullopt, {QMessageBox::Yes, QMessageBox::Yes}, {}, ReplaceFailedText},
        {"no to the first question", 1, {QMessageBox::No}, {}, ""},
        {"no to the second question", 1, {QMessageBox::Yes, QMessageBox::No}, {}, ""},
    };
    for (const ReplaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A marker the application must leave alone: only the service writes
        // the outcome (into a file desktop users cannot write).
        constexpr int untouched = 7;
        ConfigParameter& outcome = configParameter(ConfigIndex::ReplaceResult);
        outcome.setLong(untouched);
        ASSERT_TRUE(writeToRegistry(outcome));
        // Constructed per case and destroyed at the end of the iteration, which closes the socket
        // before the next case starts.
        std::optional<FakeService> service;
        if (c.service)
            service.emplace(*c.service);
        std::vector<ModalScript::Step> steps;
        for (auto answer : c.answers)
            steps.push_back(press(answer));
        // An empty lastBox is a string whose first character is the terminating zero, so no Ok
        // step is added.
        if (*c.lastBox)
            steps.push_back(press(QMessageBox::Ok));
        ModalScript script(steps);
        script.run([] { replaceBattery(nullptr); });
        // The first box is always the first question; the second question only appears after a Yes
        // to the first.
        ASSERT_GE(script.boxes.size(), c.answers.size());
        EXPECT_EQ(script.boxes[0], caption + QString::fromLatin1(ReplaceFirstQuestion));
        if (c.answers.size() > 1) {
            EXPECT_EQ(script.boxes[1], caption + QString::fromLatin1(ReplaceSecondQuestion));
        }
        if (*c.lastBox)
            EXPECT_EQ(script.boxes.back(), caption + QString::fromLatin1(c.lastBox));
        else
            EXPECT_EQ(script.boxes.size(), c.answers.size());
        if (service) {
            // The server is stopped before codes is read, as that field requires.
            service->server.reset();
            EXPECT_EQ(service->codes, c.codesSent);
        }
        ASSERT_TRUE(readFromRegistry(outcome));
        // With no code sent the registry still holds the marker 7; otherwise it holds what the
        // service stored, e.g. 1 for "replaced" and 0 for "the service could not reset".
        EXPECT_EQ(outcome.value().asInt32(), c.codesSent.empty() ? untouched : *c.service)
            << "the application only reads the outcome";
    }
}

// Button 1042 runs the callback given to the dialog, here sending code 132; with a service
// listening no box appears. Once the block ends the server is gone, so the second send fails and
// shows a box whose text starts with the fixed message followed by a varying error code.
TEST_F(SideDialogsTest, SendPowerDataNowSendsCode132OrSaysWhyNot)
{
    {
        FakeService service(1);
        PowerSystemInfoDialog dialog([&dialog] { notifyService({132}, &dialog); });
        ModalScript script({});
        script.run([&] { dialog.findChild<QPushButton*>(QStringLiteral("1042"))->click(); });
        EXPECT_TRUE(script.boxes.empty());
        service.server.reset();
        EXPECT_EQ(service.codes, std::vector<std::uint32_t>{132});
    }
    ModalScript script({press(QMessageBox::Ok)});
    bool sent = true;
    script.run([&] { sent = notifyService({132}, nullptr); });
    EXPECT_FALSE(sent);
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_TRUE(script.boxes[0].startsWith(QStringLiteral(
        "Cartivo|The control message \"132\" could not be sent to the client service. This means that some "
        "parameters may not have been set.\n\nThe error code is ")))
        << script.boxes[0].toStdString();
}

// ---- Power System Info, Network Status Detail, About ----------------------

TEST_F(SideDialogsTest, PowerSystemInfoShowsTheCartsBattery)
{
    // -1 shows as "Unavailable" for both values, while 0 is a real reading shown as "0%" and "0".
    struct Case {
        std::int32_t health, cycles;
        const char* healthText;
        const char* cyclesText;
    };
    for (const Case& c : {Case{-1, -1, "Unavailable", "Unavailable"}, Case{87, 312, "87%", "312"},
                          Case{0, 0, "0%", "0"}}) {
        StateProvider& cart = cartConfigurationProvider();
        cart.parameter(CartConfigurationIndex::BatteryModel).setString("VX300");
        cart.parameter(CartConfigurationIndex::PowerModuleSerialNumber).setString("PM-0042");
        cart.parameter(CartConfigurationIndex::BatteryStateOfHealth).setLong(c.health);
        cart.parameter(CartConfigurationIndex::BatteryCycles).setLong(c.cycles);
        PowerSystemInfoDialog dialog({});
        EXPECT_EQ(field(dialog, 3003), QStringLiteral("VX300"));
        EXPECT_EQ(field(dialog, 3002), QStringLiteral("PM-0042"));
        EXPECT_EQ(field(dialog, 3001), QString::fromLatin1(c.healthText));
        EXPECT_EQ(field(dialog, 3000), QString::fromLatin1(c.cyclesText));
        EXPECT_TRUE(dialog.findChild<QPushButton*>(QStringLiteral("1042"))->isEnabled());
    }
}

// While the network is disabled, status labels 3004 to 3009 read "Disabled" and time labels 3014
// to 3019 stay empty, whatever statuses and times are stored.
TEST_F(SideDialogsTest, NetworkStatusShowsEachExchange)
{
    StateProvider& network = networkStatusProvider();
    namespace N = NetworkStatusIndex;
    network.parameter(N::NetworkStatusConfig).setBool(true);
    network.parameter(N::NetworkStatusConfigTimestamp).setTime(1'700'000'000);
    network.parameter(N::NetworkStatusPower).setBool(false);
    network.parameter(N::NetworkStatusPowerTimestamp).setTime(1'700'000'030);
    network.parameter(N::NetworkEnabled).setBool(false);
    {
        NetworkStatusDialog dialog;
        for (int id : {3004, 3005, 3006, 3007, 3008, 3009})
            EXPECT_EQ(field(dialog, id), QStringLiteral("Disabled")) << id;
        for (int id = 3014; id <= 3019; ++id)
            EXPECT_EQ(field(dialog, id), QString()) << id;
    }
    // Enabled: a true config status shows "Good" with its time in 3014, a false power status
    // "Down" with its time in 3015.
    network.parameter(N::NetworkEnabled).setBool(true);
    network.parameter(N::NetworkEventsWaiting).setLong(12);
    NetworkStatusDialog dialog;
    EXPECT_EQ(field(dialog, 3020), QStringLiteral("12"));
    EXPECT_EQ(field(dialog, 3005), QStringLiteral("Good"));
    EXPECT_EQ(field(dialog, 3014), networkTimeText(1'700'000'000));
    EXPECT_EQ(field(dialog, 3006), QStringLiteral("Down"));
    EXPECT_EQ(field(dialog, 3015), networkTimeText(1'700'000'030));
    // Exchanges with nothing set show empty texts, both status and time.
    for (int id : {3007, 3016, 3004, 3018})
        EXPECT_EQ(field(dialog, id), QString()) << "no exchange yet: " << id;
    // Fixes the time zone so the text is predictable: 1,700,000,000 seconds is 22:13:20 UTC, shown
    // in 12-hour form.
    Cartivo::Test::ScopedEnv tz("TZ", "UTC");
    EXPECT_EQ(networkTimeText(1'700'000'000), QStringLiteral("2023-11-14 10:13:20 PM"));
}

// In these C literals "\\n" is a backslash and n, a line break in the markup; "\\b" starts bold
// and "\\b0" ends it. Each piece is a list of lines with one bold flag. A break right after "\\b0"
// opens the next piece with an empty first line, a backslash before other letters stays as text,
// and empty input yields no pieces.
TEST(AddressMarkup, PiecesLinesAndBold)
{
    struct Case {
        const char* text;
        std::vector<AddressPiece> pieces;
    };
    using L = QStringList;
    const std::vector<Case> cases{
        {"Norvane & Sons", {{L{"Norvane & Sons"}, false}}},
        {"1 Example Street\\nExample City", {{L{"1 Example Street", "Example City"}, false}}},
        {"\\bHead Office\\b0\\n1 Example Street", {{L{"Head Office"}, true}, {L{"", "1 Example Street"}, false}}},
        {"Europe:\\bNorvane EU\\nLane 1\\b0Tel", {{L{"Europe:"}, false}, {L{"Norvane EU", "Lane 1"}, true}, {L{"Tel"}, false}}},
        {"C:\\path", {{L{"C:\\path"}, false}}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseAddressMarkup(QString::fromLatin1(c.text)), c.pieces) << c.text;
}

// Without a firmware version, 1083 reads "Not Connected"; once the cart's firmware is set, 1082
// shows it and 1083 the part number. The address splits into a bold and a plain piece, and
// clicking the web link hands its text to the callback instead of the desktop.
TEST_F(SideDialogsTest, AboutShowsVersionFirmwarePartNumberAndAddresses)
{
    configParameter(ConfigIndex::PartNumber).setString("CV-1234");
    configParameter(ConfigIndex::AddressMain).setString("\\bNorvane\\b0\\nExample & Co");
    configParameter(ConfigIndex::AddressWeb).setString("https://www.cartivo.example/");
    QStringList opened;
    {
        AboutDialog dialog([&](const QString& link) { opened << link; });
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Cartivo About"));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(field(dialog, 1081)).hasMatch());
        EXPECT_EQ(field(dialog, 1083), QStringLiteral("Not Connected")) << "both firmware texts not connected";
        auto* address = dialog.findChild<AddressView*>(QStringLiteral("1090"));
        ASSERT_NE(address, nullptr);
        EXPECT_EQ(address->pieces().size(), 2u);
        auto* web = dialog.findChild<LinkLabel*>(QStringLiteral("1131"));
        ASSERT_NE(web, nullptr);
        QTest::mouseClick(web, Qt::LeftButton);
        EXPECT_EQ(opened, QStringList{QStringLiteral("https://www.cartivo.example/")});
    }
    cartConfigurationProvider().parameter(CartConfigurationIndex::PowerModuleFirmwareVersion).setString("2.10");
    AboutDialog dialog({});
    EXPECT_EQ(field(dialog, 1082), QStringLiteral("2.10"));
    EXPECT_EQ(field(dialog, 1083), QStringLiteral("CV-1234"));
}

// ---- Help -------------------------------------------------------------------

class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // URLs that QDesktopServices passes to this object instead of the desktop's handler.
    QList<QUrl> urls;
public slots:
    // A slot, because setUrlHandler calls it by the name "open".
    void open(const QUrl& url) { urls << url; }
};

// The "::/" prefix is optional and an empty topic means index.htm; topics with folders or not
// ending in .htm give an empty name.
TEST(HelpPages, TopicsNamePagesOfTheHelpFolderOnly)
{
    struct Case {
        const char* topic;
        const char* page;
    };
    for (const Case& c : {Case{"", "index.htm"}, Case{"::/main_screen_access.htm", "main_screen_access.htm"},
                          Case{"history_graph.htm", "history_graph.htm"}, Case{"::/../../etc/passwd", ""},
                          Case{"::/a/b.htm", ""}, Case{"::/notes.txt", ""}})
        EXPECT_EQ(helpPageName(QString::fromLatin1(c.topic)), QString::fromLatin1(c.page)) << c.topic;
}

// F1 and openHelp both open file URLs into the installed help folder, and those pages must exist
// there. With a folder that does not exist, an error box appears and the page is still opened
// relative to the current directory.
TEST(HelpPages, F1AndLinksOpenTheInstalledPagesOrSayTheFolderIsMissing)
{
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    CommandDispatcher commands;
    registerSideCommands(commands, [] { return nullptr; });
    ASSERT_TRUE(commands.run(Command::Help));
    ASSERT_TRUE(openHelp(QStringLiteral("::/main_screen_access.htm"), nullptr));
    ASSERT_EQ(recorder.urls.size(), 2);
    const QString folder = QString::fromStdString(helpFolder().string());
    EXPECT_EQ(recorder.urls[0].toLocalFile(), folder + QStringLiteral("/index.htm"));
    EXPECT_EQ(recorder.urls[1].toLocalFile(), folder + QStringLiteral("/main_screen_access.htm"));
    for (const QUrl& url : recorder.urls)
        EXPECT_TRUE(QFileInfo::exists(url.toLocalFile())) << url.toLocalFile().toStdString();

    ModalScript script({press(QMessageBox::Ok)});
    script.run([] { openHelpIn("/nonexistent/cartivo/help", QStringLiteral("::/main_screen_access.htm"), nullptr); });
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.boxes[0], QStringLiteral("Error|The help file can not be opened"));
    ASSERT_EQ(recorder.urls.size(), 3);
    EXPECT_EQ(recorder.urls[2].toLocalFile(), QDir::current().absoluteFilePath(QStringLiteral("main_screen_access.htm")));
    // Hands file URLs back to the default handler so later tests do not record into a destroyed
    // object.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

} // namespace
} // namespace Cartivo::App

#include "SideDialogsTest.moc"
