#pragma once
// The Options dialog ("Options", resource 217): the settings the application
// and the service read, on three tabs (General, Events, Security) whose page
// set depends on whether the network is enabled when the dialog opens.
// Controls keep their resource ids as object names ("1112", "1186", ...);
// pages are named by their dialog resource ("224", "220", "218", ...).
//
// What it does on OK: validates every page in tab order, stores every
// binding that neither a policy nor the page's restriction locks (each value
// written to the settings store at once), then tells the service to re-read
// its settings with control codes 128 and 130. Cancel, Escape and the close
// box store nothing. A user who may not store the settings sees every
// control disabled, OK disabled, and one line saying why.
//
// Everything runs on the GUI thread.

#include "platform/servicehost/ControlChannel.h"

#include <QDialog>
#include <QMessageBox>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace Cartivo::App {

// How the dialog asks the user things beyond its own controls: message boxes
// and the folder browser. The default shows real ones; tests answer them.
class OptionsPrompter {
public:
    virtual ~OptionsPrompter() = default;
    virtual QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                                const QString& text, QMessageBox::StandardButtons buttons);
    // The chosen folder, or empty when the user cancelled.
    virtual QString chooseFolder(QWidget* parent, const QString& start);
};

// Sends one control code to the service and gives its reply.
using ControlSender = std::function<Platform::ControlReply(std::uint32_t code)>;
// The service's control socket under the current root.
ControlSender serviceControlSender();

// The texts of the dialog, exactly as they are shown.
namespace OptionsText {
inline constexpr const char* Caption = "Options";
inline constexpr const char* Restricted = "This tab is restricted. Questions? Please contact your system administrator.";
inline constexpr const char* Warning = "Warning";
inline constexpr const char* SaveSettings = "Save Settings";
inline constexpr const char* Error = "Error";
inline constexpr const char* PasswordTooLong = "The password length is more than 255 characters.";
inline constexpr const char* PasswordMismatch =
    "The password and confirmation do not match.\n Please try again, or use Cancel to exit without setting a password.";
inline constexpr const char* PasswordErrorCaption = "Set Cartivo Password - Error";
inline constexpr const char* DrawerOpenRange = "The drawer allowed time open must be in the range [0, 3600].";
inline constexpr const char* PinAttemptsRange = "The drawer PIN attempt limit must be in the range [0, 100].";
inline constexpr const char* PinSecondsRange = "The drawer PIN attempt time must be in the range [0, 3600].";
inline constexpr const char* ChargeRange = "Send notification when charge remaining value must be in range [0,100].";
inline constexpr const char* HistoryEmpty = "History file path can not be empty.";
inline constexpr const char* HistoryTooLong = "History file path length is more than %1 characters.";
inline constexpr const char* HistoryExists =
    "The history can not be moved to the existing file. Please select new one";
inline constexpr const char* HistoryNoFolder = "History file path directory does not exist and can not be saved.";
inline constexpr const char* CartNameTooLong = "The Cart Name length is more than 256 characters.";
inline constexpr const char* PasswordPlaceholder = "********";
} // namespace OptionsText

// The history file's name appended to a chosen folder.
inline constexpr const char* HistoryFileName = "log_file.csv";
// The longest history path and cart name the dialog accepts.
inline constexpr int MaxHistoryPath = 260;
inline constexpr int MaxCartName = 256;

class OptionsDialog : public QDialog {
    Q_OBJECT
public:
    // networkEnabled picks the page set (NetworkStatus's NetworkEnabled now).
    OptionsDialog(bool networkEnabled, OptionsPrompter& prompter, ControlSender sender, QWidget* parent = nullptr);
    ~OptionsDialog() override;

    bool networkEnabled() const noexcept { return m_networkEnabled; }
    // False when this user may not store the settings (the dialog is read-only).
    bool canStore() const noexcept { return m_canStore; }
    QTabWidget& tabs() const noexcept { return *m_tabs; }

    // What OK does; returns whether the dialog closed with success.
    bool applyAndClose();

    // Binding types: text stores the text (as a number for number settings),
    // number stores digits only, checkbox stores 1 or 0.
    enum class BindingType { Text, Number, Checkbox };

    struct Page;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildGeneral(Page& page);
    void buildEvents(Page& page);
    void buildSecurity(Page& page);
    void applyPolicyLocks(Page& page);
    void applyReadOnly(const QString& why);
    void loadPage(Page& page);
    bool validateGeneral(Page& page);
    bool validateEvents(Page& page);
    bool validateSecurity(Page& page);
    bool savePage(Page& page);
    void notifyService();
    void browseHistoryFolder();
    void securityTicked(bool ticked);
    void updateSecurityEdits();
    bool refuse(Page& page, QWidget* field, QMessageBox::Icon icon, const QString& caption, const QString& text);
    QMessageBox::StandardButton say(QMessageBox::Icon icon, const QString& caption, const QString& text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok);

    bool m_networkEnabled;
    OptionsPrompter& m_prompter;
    ControlSender m_sender;
    bool m_canStore = true;
    QTabWidget* m_tabs = nullptr;
    QPushButton* m_ok = nullptr;
    QLabel* m_readOnlyNotice = nullptr;
    std::vector<std::unique_ptr<Page>> m_pages;

    // The Security page.
    QCheckBox* m_restrict = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_confirmation = nullptr;
    std::vector<QWidget*> m_passwordWidgets; // the edits and their labels
    // The history path as validation settled it (expanded, file name added).
    QString m_historyPath;
    bool m_passwordChanged = false;
    bool m_settingPasswordTexts = false;
};

// The password prompt ("Cartivo Password Dialog", resource 229).
namespace PasswordText {
inline constexpr const char* Caption = "Cartivo Password Dialog";
inline constexpr const char* Prompt =
    "You must enter the Cartivo password to view or change the Options for Cartivo.  This password was configured "
    "by your system administrator and is different than your password.  If you do not know the password, "
    "please press Cancel to return to the main Cartivo window.";
inline constexpr const char* Invalid = "Cartivo password is invalid. Close the dialog or try again.";
inline constexpr const char* InvalidCaption = "Set Cartivo Login - Error";
} // namespace PasswordText

class PasswordDialog : public QDialog {
    Q_OBJECT
public:
    PasswordDialog(OptionsPrompter& prompter, QWidget* parent = nullptr);

    QLineEdit& edit() const noexcept { return *m_edit; }
    // What OK does: checks the typed text against the stored password;
    // closes with success when it matches, otherwise says so and stays.
    // A match against an outdated stored form rewrites it in today's form
    // where this user may store settings and no policy supplies it.
    bool tryAccept();

private:
    OptionsPrompter& m_prompter;
    QLineEdit* m_edit;
};

// Open Options (command 32787): the password check when one is required,
// then the modal dialog. Returns whether the dialog was shown (so the
// settings may have changed).
bool openOptions(QWidget* parent, bool networkEnabled, OptionsPrompter& prompter, ControlSender sender);

} // namespace Cartivo::App
