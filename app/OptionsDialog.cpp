/*
 * Implements the Options dialog and the password prompt in front of it. openOptions reads the
 * restriction flag and the stored password and, when both are set, requires PasswordDialog to be
 * accepted before OptionsDialog opens. The dialog builds three pages, links their controls to
 * settings through the Bindings table, disables what the policy switches lock, and loads every
 * page from the settings store. OK validates all pages, then saves each and sends two control
 * codes to the service. Message boxes and the folder chooser go through the OptionsPrompter passed
 * in.
 */
#include "app/OptionsDialog.h"

#include "app/PasswordDigest.h"
#include "common/history/HistoryPath.h"
#include "common/log/Log.h"
#include "common/settings/Settings.h"
#include "platform/identity/Identity.h"
#include "platform/paths/Paths.h"
#include "platform/registry/FileRegistry.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QVBoxLayout>

#include <array>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace Cartivo::App {

namespace C = ConfigIndex;
using BindingType = OptionsDialog::BindingType;

enum class PageKind { General, Events, Security };

// One tab of the dialog: its widget holds the restricted text and a content widget, of which
// applyPolicyLocks shows exactly one, and bindings lists the controls that load from and save to a
// setting.
struct OptionsDialog::Page {
    struct Bound {
        QWidget* control;
        BindingType type;
        int setting;
    };

    PageKind kind;
    // The page variant's id (224 or 272, 220 or 273, 218), also the widget's object name; the
    // build functions branch on it.
    int resource;
    QWidget* widget = nullptr;
    QLabel* restricted = nullptr;
    QWidget* content = nullptr;
    // Set from PageRestrictions; a restricted page is neither validated nor saved.
    bool restrictedByPolicy = false;
    std::vector<Bound> bindings;

    // Controls are found by object name, for most controls their numeric id as text; the lookups
    // return null when the page variant lacks the control.
    template <typename T = QWidget>
    T* control(const QString& name) const
    {
        return widget->findChild<T*>(name);
    }
    template <typename T = QWidget>
    T* control(std::string_view name) const
    {
        return control<T>(QString::fromLatin1(name.data(), static_cast<int>(name.size())));
    }
    template <typename T = QWidget>
    T* control(int id) const
    {
        return control<T>(QString::number(id));
    }
    // Whether a control is out of the user's reach: its page is restricted or
    // a policy disabled it (or its group).
    bool locked(const QWidget* control) const { return restrictedByPolicy || !control->isEnabledTo(widget); }
};

namespace {

// The control bindings, page by page; a row whose control the page variant
// lacks (the cart name on 272, the thresholds on 273) is skipped.
struct BindingRow {
    PageKind page;
    int control;
    BindingType type;
    int setting;
};
// On the Events page 1089 and 1090 are threshold fields; the General page's 1089 is the history
// path, which has no row here and is loaded and saved by loadPage and savePage directly.
constexpr std::array Bindings{
    BindingRow{PageKind::General, 1112, BindingType::Text, C::CartID},
    BindingRow{PageKind::General, 1117, BindingType::Checkbox, C::StartAtLogon},
    BindingRow{PageKind::General, 1119, BindingType::Checkbox, C::ShowTrayIcon},
    BindingRow{PageKind::Events, 1106, BindingType::Checkbox, C::ChargeRemainingE},
    BindingRow{PageKind::Events, 1089, BindingType::Number, C::ChargeRemainingV1},
    BindingRow{PageKind::Events, 1130, BindingType::Checkbox, C::ChargeRemainingE2},
    BindingRow{PageKind::Events, 1090, BindingType::Number, C::ChargeRemainingV2},
    BindingRow{PageKind::Events, 1107, BindingType::Checkbox, C::ReplaceBatteryE},
    BindingRow{PageKind::Events, 1135, BindingType::Checkbox, C::ChargeRemainingNotify},
    BindingRow{PageKind::Events, 1134, BindingType::Checkbox, C::ReplaceBatteryNotify},
    BindingRow{PageKind::Events, 1133, BindingType::Checkbox, C::SystemStateNotify},
    BindingRow{PageKind::Events, 1181, BindingType::Checkbox, C::DrawerOpenTooLongE},
    BindingRow{PageKind::Events, 1186, BindingType::Number, C::DrawerOpenTooLongV1},
    BindingRow{PageKind::Events, 1182, BindingType::Checkbox, C::MoreThanOneDrawerOpenE},
    BindingRow{PageKind::Events, 1183, BindingType::Checkbox, C::DrawerNotOpeningE},
    BindingRow{PageKind::Events, 1187, BindingType::Checkbox, C::IllegalDrawerOpenE},
    BindingRow{PageKind::Events, 1178, BindingType::Checkbox, C::IncorrectPINE},
    BindingRow{PageKind::Events, 1184, BindingType::Number, C::IncorrectPINAttempts},
    BindingRow{PageKind::Events, 1185, BindingType::Number, C::IncorrectPINSeconds},
    BindingRow{PageKind::Security, 1139, BindingType::Checkbox, C::Security_RestrictGeneralSettings},
};

// The policy switches that disable controls (or whole groups) at page creation.
struct LockRow {
    PageKind page;
    int policy;
    std::array<std::string_view, 3> controls;
};
// Names are object names, either numeric ids or plain names; a list shorter than three is padded
// with empty views, which applyPolicyLocks skips. Disabling a group name (such as 1151 or 1125)
// disables everything inside it.
constexpr std::array Locks{
    LockRow{PageKind::General, C::Security_DisableIdentifierSettings, {"cartNameLabel", "cartNameText", "1112"}},
    LockRow{PageKind::General, C::Security_DisableHistorySettings, {"historyPathLabel", "1089", "1196"}},
    LockRow{PageKind::General, C::Security_DisableStartupSettings, {"1117"}},
    LockRow{PageKind::General, C::Security_DisableTrayIconSettings, {"1119"}},
    LockRow{PageKind::Events, C::Security_DisablePowerThresholdSettings, {"1151"}},
    LockRow{PageKind::Events, C::Security_DisableLocalPowerNotificationSettings, {"1135", "1134", "1133"}},
    LockRow{PageKind::Events, C::Security_DisableLocalDrawerNotificationSettings, {"1125"}},
};

// The policy that hides each page's content behind the restricted text.
constexpr std::array<std::pair<PageKind, int>, 3> PageRestrictions{{
    {PageKind::General, C::Security_HideGeneralTab},
    {PageKind::Events, C::Security_HidePowerSystemEventsTab},
    {PageKind::Security, C::Security_HideSecurityTab},
}};

// The number fields of the Events page, checked in this order.
struct RangeRow {
    int control;
    int low;
    int high;
    const char* message;
};
// The order decides which bad field is reported first; rows whose field the page variant lacks
// (1089 and 1090 without the thresholds group) are skipped by validateEvents.
constexpr std::array Ranges{
    RangeRow{1186, 0, 3600, OptionsText::DrawerOpenRange},
    RangeRow{1184, 0, 100, OptionsText::PinAttemptsRange},
    RangeRow{1185, 0, 3600, OptionsText::PinSecondsRange},
    RangeRow{1089, 0, 100, OptionsText::ChargeRange},
    RangeRow{1090, 0, 100, OptionsText::ChargeRange},
};

// A policy value read from the settings store now; non-zero locks. Read into
// a fresh setting, so a policy an administrator removed unlocks at once.
bool policySet(int index)
{
    const auto policy = makeConfigParameter(index);
    readFromRegistry(*policy);
    return policy->value().asInt32() != 0;
}

QString idName(int id)
{
    return QString::number(id);
}

QString settingText(int index)
{
    const auto text = configParameter(index).value().text();
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// The digits of a number field as a number in [low, high], or nothing: an
// empty text, a sign or any other non-digit fails.
std::optional<int> fieldNumber(const QString& text, int low, int high)
{
    // At most nine digits, so toInt cannot overflow (999999999 fits an int) and the range check
    // sees the real value; a leading + or - fails the pattern.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const int value = text.toInt();
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

// $NAME, ${NAME} and a leading ~ expanded from the environment; a variable
// that is not set stays as it was written.
QString expandEnvironment(const QString& text)
{
    QString out = text;
    // Only a bare ~ or a ~/ prefix is expanded; forms such as ~name are left as written.
    if (out == QStringLiteral("~") || out.startsWith(QStringLiteral("~/")))
        out.replace(0, 1, qEnvironmentVariable("HOME"));
    // Group 1 captures the braced form and group 2 the bare form; each match fills one of them.
    static const QRegularExpression variable(QStringLiteral("\\$(?:\\{([A-Za-z_][A-Za-z0-9_]*)\\}|([A-Za-z_][A-Za-z0-9_]*))"));
    QString result;
    qsizetype last = 0;
    auto it = variable.globalMatch(out);
    while (it.hasNext()) {
        const auto match = it.next();
        const QString name = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
        // Appends the text between the previous match and this one, then either the variable's
        // value or the original $NAME text.
        result += out.mid(last, match.capturedStart() - last);
        const QByteArray value = qgetenv(name.toLocal8Bit().constData());
        // A variable that is set but empty expands to nothing; only an unset variable keeps its
        // text.
        result += qEnvironmentVariableIsSet(name.toLocal8Bit().constData()) ? QString::fromLocal8Bit(value)
                                                                            : match.captured(0);
        last = match.capturedEnd();
    }
    return result + out.mid(last);
}

bool sameFile(const QString& a, const QString& b)
{
    std::error_code ec;
    // Empty text never matches, and an error from equivalent counts as different files.
    return !a.isEmpty() && !b.isEmpty()
           && std::filesystem::equivalent(a.toStdString(), b.toStdString(), ec) && !ec;
}

QCheckBox* checkbox(QWidget* parent, int id, const char* text)
{
    auto* box = new QCheckBox(QString::fromUtf8(text), parent);
    // The id as object name is how Bindings, Locks, Ranges and the page lookups find the box.
    box->setObjectName(idName(id));
    return box;
}

QLineEdit* numberEdit(QWidget* parent, int id, int maxLength)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(idName(id));
    edit->setMaxLength(maxLength);
    // The validator stops non-digits from being typed, but an empty field still passes it;
    // fieldNumber refuses that on OK.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    // Wide enough for the allowed digits plus three characters of room.
    edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QLatin1Char('0')) * (maxLength + 3));
    return edit;
}

QLabel* label(QWidget* parent, const QString& text, const char* name = nullptr)
{
    auto* l = new QLabel(text, parent);
    if (name)
        l->setObjectName(QString::fromLatin1(name));
    return l;
}

// A row: a checkbox, a number field and the unit after it.
QHBoxLayout* numberRow(QCheckBox* box, QLineEdit* edit, const QString& unit)
{
    auto* row = new QHBoxLayout;
    row->addWidget(box);
    row->addWidget(edit);
    // The unit label gets no parent here; it is reparented when the row's layout is installed on a
    // widget.
    row->addWidget(new QLabel(unit));
    row->addStretch();
    return row;
}

// Lifts the wait cursor while a box is up, so the user sees a normal pointer.
class CursorPause {
public:
    // Lifts one level of override cursor, and only if one is set; the destructor sets a wait
    // cursor again only if it lifted one.
    CursorPause() : m_paused(QApplication::overrideCursor() != nullptr)
    {
        if (m_paused)
            QApplication::restoreOverrideCursor();
    }
    ~CursorPause()
    {
        if (m_paused)
            QApplication::setOverrideCursor(Qt::WaitCursor);
    }

private:
    bool m_paused;
};

class WaitCursor {
public:
    // Held across applyAndClose; say() pauses it around each message box.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

QMessageBox::StandardButton OptionsPrompter::message(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                                     const QString& text, QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, caption, text, buttons, parent);
    box.setObjectName(QStringLiteral("optionsMessage"));
    // exec returns the clicked standard button as an int, cast back here.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QString OptionsPrompter::chooseFolder(QWidget* parent, const QString& start)
{
    // Returns an empty string on cancel, which browseHistoryFolder treats as no change.
    return QFileDialog::getExistingDirectory(parent, QStringLiteral("History file folder"), start,
                                             QFileDialog::ShowDirsOnly);
}

ControlSender serviceControlSender()
{
    // The socket path is looked up on each send, not when the sender is created.
    return [](std::uint32_t code) { return Platform::sendControlCode(Platform::Paths::controlSocketPath(), code); };
}

OptionsDialog::OptionsDialog(bool networkEnabled, OptionsPrompter& prompter, ControlSender sender, QWidget* parent)
    : QDialog(parent), m_networkEnabled(networkEnabled), m_prompter(prompter), m_sender(std::move(sender))
{
    setObjectName(QStringLiteral("217"));
    setWindowTitle(QString::fromLatin1(OptionsText::Caption));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("tabs"));
    layout->addWidget(m_tabs);

    // The network-enabled variants 272 and 273 lack the cart name and the thresholds group,
    // because the build functions test the resource against 224 and 220.
    const std::array<std::tuple<PageKind, int, const char*>, 3> set{{
        {PageKind::General, networkEnabled ? 272 : 224, "General"},
        {PageKind::Events, networkEnabled ? 273 : 220, "Events"},
        {PageKind::Security, 218, "Security"},
    }};
    for (const auto& [kind, resource, title] : set) {
        auto page = std::make_unique<Page>();
        page->kind = kind;
        page->resource = resource;
        page->widget = new QWidget;
        page->widget->setObjectName(idName(resource));
        auto* pageLayout = new QVBoxLayout(page->widget);
        page->restricted = label(page->widget, QString::fromLatin1(OptionsText::Restricted), "restrictedText");
        page->restricted->setWordWrap(true);
        pageLayout->addWidget(page->restricted);
        page->content = new QWidget(page->widget);
        page->content->setObjectName(QStringLiteral("content"));
        pageLayout->addWidget(page->content);
        pageLayout->addStretch();
        m_tabs->addTab(page->widget, QString::fromLatin1(title));
        switch (kind) {
        case PageKind::General:
            buildGeneral(*page);
            break;
        case PageKind::Events:
            buildEvents(*page);
            break;
        case PageKind::Security:
            buildSecurity(*page);
            break;
        }
        // Bindings are collected after the page is built, so a row whose control this variant
        // lacks finds nothing and is dropped.
        for (const BindingRow& row : Bindings) {
            if (row.page != kind)
                continue;
            if (QWidget* control = page->control(row.control))
                page->bindings.push_back({control, row.type, row.setting});
        }
        // Locks are applied before loading; loadPage fills disabled controls too, so locked
        // settings still show their stored values.
        applyPolicyLocks(*page);
        m_pages.push_back(std::move(page));
    }
    // Loads run after every page is built and locked; restricted pages are loaded too, though
    // their content stays hidden.
    for (auto& page : m_pages)
        loadPage(*page);
    m_tabs->setCurrentIndex(0);

    // The notice and m_ok must exist before applyReadOnly below uses them.
    m_readOnlyNotice = label(this, QString(), "readOnlyNotice");
    m_readOnlyNotice->hide();
    layout->addWidget(m_readOnlyNotice);

    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(QDialogButtonBox::Ok);
    m_ok->setObjectName(QStringLiteral("1042"));
    m_ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("1087"));
    layout->addWidget(buttons);
    connect(m_ok, &QPushButton::clicked, this, [this] { applyAndClose(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // Everything the dialog stores lives with the options hive's values and
    // the user's own; the former decides who may store.
    const ConfigParameter& cartId = configParameter(C::CartID);
    const auto access = Platform::registry().storeAccess(*cartId.root(), cartId.keyPath(), cartId.valueName());
    // When storing is refused, every page's content and OK are disabled; the notice names the
    // group the access check reports, else the platform settings group, and its tooltip carries
    // the reason.
    if (!access.allowed) {
        const QString group = access.group.empty() ? QString::fromLatin1(Platform::SettingsGroupName.data(), static_cast<int>(Platform::SettingsGroupName.size()))
                                                   : QString::fromStdString(access.group);
        m_readOnlyNotice->setToolTip(QString::fromStdString(access.reason));
        applyReadOnly(QStringLiteral("Read only: only members of the group %1 can change these options; ask your "
                                     "system administrator.")
                          .arg(group));
    }
}

OptionsDialog::~OptionsDialog() = default;

void OptionsDialog::buildGeneral(Page& page)
{
    auto* layout = new QVBoxLayout(page.content);
    layout->setContentsMargins(0, 0, 0, 0);
    // Only variant 224 builds the Identifier group; on 272 the cart name row in Bindings finds no
    // control.
    if (page.resource == 224) {
        auto* identifier = new QGroupBox(QStringLiteral("Identifier"), page.content);
        identifier->setObjectName(QStringLiteral("1148"));
        auto* box = new QVBoxLayout(identifier);
        box->addWidget(label(identifier, QStringLiteral("Cart name"), "cartNameLabel"));
        auto* name = new QLineEdit(identifier);
        name->setObjectName(QStringLiteral("1112"));
        box->addWidget(name);
        box->addWidget(label(identifier, QStringLiteral("The name this cart is shown and reported by."), "cartNameText"));
        layout->addWidget(identifier);
    }
    auto* history = new QGroupBox(QStringLiteral("History logging"), page.content);
    history->setObjectName(QStringLiteral("1149"));
    auto* box = new QVBoxLayout(history);
    box->addWidget(label(history, QStringLiteral("History file path"), "historyPathLabel"));
    auto* row = new QHBoxLayout;
    auto* path = new QLineEdit(history);
    // Shares id 1089 with the Events threshold field; lookups are per page, so the two never
    // clash.
    path->setObjectName(QStringLiteral("1089"));
    auto* browse = new QPushButton(QStringLiteral("Browse..."), history);
    browse->setObjectName(QStringLiteral("1196"));
    row->addWidget(path);
    row->addWidget(browse);
    box->addLayout(row);
    layout->addWidget(history);
    // Browse only fills the text field; nothing is stored until OK.
    connect(browse, &QPushButton::clicked, this, &OptionsDialog::browseHistoryFolder);

    layout->addWidget(checkbox(page.content, 1117, "Start Cartivo at logon"));
    layout->addWidget(checkbox(page.content, 1119, "Show the Cartivo icon in the notification area"));
}

void OptionsDialog::buildEvents(Page& page)
{
    auto* layout = new QVBoxLayout(page.content);
    layout->setContentsMargins(0, 0, 0, 0);
    const QString percent = QStringLiteral("%");
    const QString seconds = QStringLiteral("seconds");
    // The thresholds group, with fields 1089 and 1090 and their checkboxes, exists only on variant
    // 220.
    if (page.resource == 220) {
        auto* thresholds = new QGroupBox(QStringLiteral("Power notification thresholds"), page.content);
        thresholds->setObjectName(QStringLiteral("1151"));
        auto* box = new QVBoxLayout(thresholds);
        box->addLayout(numberRow(checkbox(thresholds, 1106, "Send a notification when the charge remaining drops below "),
                                 numberEdit(thresholds, 1089, 3), percent));
        box->addLayout(numberRow(checkbox(thresholds, 1130, "Send another notification when it drops below"),
                                 numberEdit(thresholds, 1090, 3), percent));
        box->addWidget(checkbox(thresholds, 1107, "Send a notification when the replace battery warning has occurred "));
        layout->addWidget(thresholds);
    }
    auto* local = new QGroupBox(QStringLiteral("Local power notifications"), page.content);
    local->setObjectName(QStringLiteral("1155"));
    auto* localBox = new QVBoxLayout(local);
    localBox->addWidget(checkbox(local, 1135, "Notify the user of charge remaining events"));
    localBox->addWidget(checkbox(local, 1134, "Notify the user of replace battery events"));
    localBox->addWidget(checkbox(local, 1133, "Notify the user of system state events"));
    layout->addWidget(local);

    auto* drawers = new QGroupBox(QStringLiteral("Local drawer notifications"), page.content);
    drawers->setObjectName(QStringLiteral("1125"));
    auto* drawerBox = new QVBoxLayout(drawers);
    drawerBox->addLayout(
        numberRow(checkbox(drawers, 1181, "Drawer remains open longer than"), numberEdit(drawers, 1186, 4), seconds));
    drawerBox->addWidget(checkbox(drawers, 1182, "More than one drawer open"));
    drawerBox->addWidget(checkbox(drawers, 1183, "Drawer not opening"));
    drawerBox->addWidget(checkbox(drawers, 1187, "Illegal drawer open"));
    auto* pinRow = numberRow(checkbox(drawers, 1178, "More than"), numberEdit(drawers, 1184, 3),
                             QStringLiteral("incorrect PIN attempts within"));
    // numberRow builds checkbox, field, label, stretch; each insert at count() - 1 lands before
    // the stretch, giving checkbox, count field, label, seconds field, seconds unit.
    pinRow->insertWidget(pinRow->count() - 1, numberEdit(drawers, 1185, 4));
    pinRow->insertWidget(pinRow->count() - 1, new QLabel(seconds));
    drawerBox->addLayout(pinRow);
    layout->addWidget(drawers);
}

void OptionsDialog::buildSecurity(Page& page)
{
    auto* layout = new QVBoxLayout(page.content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* group = new QGroupBox(QStringLiteral("Options password"), page.content);
    group->setObjectName(QStringLiteral("securityGroup"));
    auto* box = new QVBoxLayout(group);
    // Also bound through Bindings (1139), so its ticked state loads and saves like any other
    // checkbox.
    m_restrict = checkbox(group, 1139, "Require users to enter a password to access the Options dialog.");
    box->addWidget(m_restrict);
    auto* passwordLabel = label(group, QStringLiteral("Password:"), "passwordLabel");
    m_password = new QLineEdit(group);
    m_password->setObjectName(QStringLiteral("1095"));
    auto* confirmationLabel = label(group, QStringLiteral("Confirm password:"), "confirmationLabel");
    m_confirmation = new QLineEdit(group);
    m_confirmation->setObjectName(QStringLiteral("1097"));
    // Both edits send their events through eventFilter, which clears them when they gain focus.
    for (QLineEdit* edit : {m_password, m_confirmation}) {
        edit->setEchoMode(QLineEdit::Password);
        edit->installEventFilter(this);
    }
    box->addWidget(passwordLabel);
    box->addWidget(m_password);
    box->addWidget(confirmationLabel);
    box->addWidget(m_confirmation);
    layout->addWidget(group);
    // The four widgets updateSecurityEdits enables or disables with the checkbox.
    m_passwordWidgets = {passwordLabel, m_password, confirmationLabel, m_confirmation};

    // On the state, not the click: the keyboard, assistive technology and a
    // click all change the state.
    connect(m_restrict, &QCheckBox::toggled, this, &OptionsDialog::securityTicked);
    connect(m_password, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Programmatic changes are fenced by m_settingPasswordTexts, and text equal to the
        // placeholder does not count as a change either.
        if (!m_settingPasswordTexts && text != QString::fromLatin1(OptionsText::PasswordPlaceholder))
            m_passwordChanged = true;
    });
}

void OptionsDialog::applyPolicyLocks(Page& page)
{
    // Each page kind has one entry; a page whose policy is set shows only the restricted text.
    for (const auto& [kind, policy] : PageRestrictions) {
        if (kind == page.kind)
            page.restrictedByPolicy = policySet(policy);
    }
    page.restricted->setVisible(page.restrictedByPolicy);
    page.content->setVisible(!page.restrictedByPolicy);
    for (const LockRow& row : Locks) {
        // Policies are read only for the rows of this page, each one fresh from the store.
        if (row.page != page.kind || !policySet(row.policy))
            continue;
        for (std::string_view name : row.controls) {
            if (name.empty())
                continue;
            // A name this variant lacks is ignored; disabling a group disables its children, which
            // locked() detects through isEnabledTo.
            if (QWidget* control = page.control(name))
                control->setEnabled(false);
        }
    }
    if (page.restrictedByPolicy && page.kind == PageKind::General) {
        // What the restricted page still holds stays out of reach.
        for (int id : {1089, 1196})
            if (QWidget* control = page.control(id))
                control->setEnabled(false);
    }
}

void OptionsDialog::applyReadOnly(const QString& why)
{
    // With m_canStore false, applyAndClose returns at once, however OK is triggered.
    m_canStore = false;
    for (auto& page : m_pages)
        page->content->setEnabled(false);
    m_ok->setEnabled(false);
    m_readOnlyNotice->setText(why);
    m_readOnlyNotice->show();
}

// Every setting is read from the store before it is shown, so the controls show current values and
// not an earlier cached read.
void OptionsDialog::loadPage(Page& page)
{
    if (page.kind == PageKind::General) {
        // The history path has no binding row, so it is read and shown here directly.
        ConfigParameter& path = configParameter(C::HistoryFilePath);
        readFromRegistry(path);
        page.control<QLineEdit>(1089)->setText(settingText(C::HistoryFilePath));
    }
    if (page.kind == PageKind::Security) {
        // Clearing inside the fence keeps the textChanged handler from marking a change;
        // m_passwordChanged is reset after the stored password is read.
        m_settingPasswordTexts = true;
        m_password->clear();
        m_confirmation->clear();
        m_settingPasswordTexts = false;
        // Read so that updateSecurityEdits can tell whether a password is stored.
        readFromRegistry(configParameter(C::Security_SettingsPassword));
        m_passwordChanged = false;
    }
    for (const Page::Bound& bound : page.bindings) {
        ConfigParameter& setting = configParameter(bound.setting);
        readFromRegistry(setting);
        if (bound.type == BindingType::Checkbox) {
            // Any non-zero stored value ticks the box.
            static_cast<QCheckBox*>(bound.control)->setChecked(setting.value().asInt32() != 0);
            continue;
        }
        // String settings are shown as stored; numeric ones as their decimal value.
        QString text = setting.kind() == ValueKind::String ? settingText(bound.setting)
                                                           : QString::number(setting.value().asInt32());
        // An empty cart name falls back to the computer name, which OK then stores unless the
        // field is locked.
        if (text.isEmpty() && bound.setting == C::CartID)
            text = QString::fromStdString(Platform::Identity::computerName());
        static_cast<QLineEdit*>(bound.control)->setText(text);
    }
    if (page.kind == PageKind::Security)
        updateSecurityEdits();
}

void OptionsDialog::updateSecurityEdits()
{
    const bool ticked = m_restrict->isChecked();
    for (QWidget* widget : m_passwordWidgets)
        widget->setEnabled(ticked);
    m_settingPasswordTexts = true;
    // The placeholder appears only when the box is ticked, nothing has been typed and a password
    // is stored; it is written under the fence, so m_passwordChanged stays false and savePage
    // never stores it.
    if (ticked && !m_passwordChanged && !configParameter(C::Security_SettingsPassword).value().text().empty()) {
        m_password->setText(QString::fromLatin1(OptionsText::PasswordPlaceholder));
        m_confirmation->setText(QString::fromLatin1(OptionsText::PasswordPlaceholder));
    }
    m_settingPasswordTexts = false;
}

void OptionsDialog::securityTicked(bool ticked)
{
    // Unticking drops whatever was typed, so ticking again shows the placeholder when a password
    // is stored.
    if (!ticked) {
        m_settingPasswordTexts = true;
        m_password->clear();
        m_confirmation->clear();
        m_settingPasswordTexts = false;
        m_passwordChanged = false;
    }
    updateSecurityEdits();
}

bool OptionsDialog::eventFilter(QObject* watched, QEvent* event)
{
    // The confirmation always clears on focus; the password only while unchanged, so the
    // placeholder goes but typed text stays. A password field left empty keeps the stored
    // password.
    if (event->type() == QEvent::FocusIn && (watched == m_confirmation || (watched == m_password && !m_passwordChanged))) {
        m_settingPasswordTexts = true;
        static_cast<QLineEdit*>(watched)->clear();
        m_settingPasswordTexts = false;
    }
    // The base result is returned, so the focus event still reaches the edit.
    return QDialog::eventFilter(watched, event);
}

void OptionsDialog::browseHistoryFolder()
{
    // The General page is always first in m_pages, following the order the constructor builds them
    // in.
    Page& general = *m_pages.front();
    auto* path = general.control<QLineEdit>(1089);
    // Starts in the folder of the current path after expansion; a folder that does not exist falls
    // back to the home folder.
    QString start = QFileInfo(expandEnvironment(path->text())).absolutePath();
    if (!QFileInfo(start).isDir())
        start = QDir::homePath();
    const QString folder = m_prompter.chooseFolder(this, start);
    if (folder.isEmpty())
        return;
    // The chosen folder gets HistoryFileName appended, replacing any file name the field held.
    path->setText(QDir::cleanPath(folder) + QLatin1Char('/') + QString::fromLatin1(HistoryFileName));
}

QMessageBox::StandardButton OptionsDialog::say(QMessageBox::Icon icon, const QString& caption, const QString& text,
                                               QMessageBox::StandardButtons buttons)
{
    CursorPause pause;
    return m_prompter.message(this, icon, caption, text, buttons);
}

bool OptionsDialog::refuse(Page& page, QWidget* field, QMessageBox::Icon icon, const QString& caption,
                           const QString& text)
{
    // Switches to the failing page before the box and focuses the field after it; always returns
    // false, which the validators return directly.
    m_tabs->setCurrentWidget(page.widget);
    say(icon, caption, text);
    if (field)
        field->setFocus(Qt::OtherFocusReason);
    return false;
}

bool OptionsDialog::validateGeneral(Page& page)
{
    // A restricted page is not checked, and savePage skips it too.
    if (page.restrictedByPolicy)
        return true;
    auto* pathEdit = page.control<QLineEdit>(1089);
    // A locked path skips every check and leaves m_historyPath empty, so savePage writes no path.
    if (!page.locked(pathEdit)) {
        const QString caption = QString::fromLatin1(OptionsText::SaveSettings);
        const QString text = pathEdit->text();
        const QString tooLong = QString::fromLatin1(OptionsText::HistoryTooLong).arg(MaxHistoryPath);
        if (text.isEmpty())
            return refuse(page, pathEdit, QMessageBox::Warning, caption, QString::fromLatin1(OptionsText::HistoryEmpty));
        if (text.size() > MaxHistoryPath)
            return refuse(page, pathEdit, QMessageBox::Warning, caption, tooLong);
        // Length is checked before and after expansion, because expanding variables can lengthen
        // the path.
        QString path = expandEnvironment(text);
        if (path.size() > MaxHistoryPath)
            return refuse(page, pathEdit, QMessageBox::Warning, caption, tooLong);
        // A folder gets HistoryFileName appended, the same as Browse does.
        if (QFileInfo(path).isDir())
            path = QDir::cleanPath(path) + QLatin1Char('/') + QString::fromLatin1(HistoryFileName);
        const QString current = expandEnvironment(settingText(C::HistoryFilePath));
        // An existing file is refused unless it is the file already configured; sameFile compares
        // filesystem identity, so a different spelling of the current path passes.
        if (QFileInfo::exists(path) && !sameFile(path, current))
            return refuse(page, pathEdit, QMessageBox::Critical, QString::fromLatin1(OptionsText::Error),
                          QString::fromLatin1(OptionsText::HistoryExists));
        // The parent folder must already exist; it is not created here.
        if (!QFileInfo(QFileInfo(path).path()).isDir())
            return refuse(page, pathEdit, QMessageBox::Warning, caption,
                          QString::fromLatin1(OptionsText::HistoryNoFolder));
        const std::string approved = History::approvedHistoryFolder();
        const std::string wanted = path.toStdString();
        // Inside means History::isCanonicalAbsolute accepts the path and it lies strictly below
        // the approved folder: with approved /a/b, /a/b/h.log passes but /a/bc/h.log and /a/b/ do
        // not.
        const bool inside = History::isCanonicalAbsolute(wanted) && wanted.size() > approved.size() + 1
                            && wanted.compare(0, approved.size() + 1, approved + "/") == 0;
        // An unchanged path is never warned about; for a new one outside, OK stores it anyway and
        // Cancel returns to the field.
        if (!inside && path != current) {
            const QString note = QStringLiteral("The service keeps the history only inside %1, so it will not move "
                                                "the history to %2 and goes on with the current file. Store the path "
                                                "all the same?")
                                     .arg(QString::fromStdString(approved), path);
            if (say(QMessageBox::Warning, caption, note, QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok) {
                m_tabs->setCurrentWidget(page.widget);
                pathEdit->setFocus(Qt::OtherFocusReason);
                return false;
            }
        }
        // Set only after every check passes; savePage writes this expanded, completed form, not
        // the field text.
        m_historyPath = path;
    }
    // The cart name field exists only on variant 224, hence the null check.
    if (auto* name = page.control<QLineEdit>(1112); name && !page.locked(name) && name->text().size() > MaxCartName)
        return refuse(page, name, QMessageBox::Warning, QString::fromLatin1(OptionsText::Warning),
                      QString::fromLatin1(OptionsText::CartNameTooLong));
    return true;
}

bool OptionsDialog::validateEvents(Page& page)
{
    if (page.restrictedByPolicy)
        return true;
    // Checked in Ranges order; the first bad field stops validation with its own message.
    for (const RangeRow& row : Ranges) {
        auto* field = page.control<QLineEdit>(row.control);
        if (!field || page.locked(field))
            continue;
        // Empty text fails too, so a cleared number field cannot be saved.
        if (!fieldNumber(field->text(), row.low, row.high))
            return refuse(page, field, QMessageBox::Warning, QString::fromLatin1(OptionsText::Warning),
                          QString::fromLatin1(row.message));
    }
    return true;
}

bool OptionsDialog::validateSecurity(Page& page)
{
    // Nothing to check when the box is unticked or the password field is empty; an empty field
    // with the box ticked keeps the stored password.
    if (page.restrictedByPolicy || !m_restrict->isChecked() || m_password->text().isEmpty())
        return true;
    // Length is checked before the match; both refusals focus the confirmation field.
    if (m_password->text().size() >= 256)
        return refuse(page, m_confirmation, QMessageBox::Warning, QString::fromLatin1(OptionsText::Warning),
                      QString::fromLatin1(OptionsText::PasswordTooLong));
    if (m_password->text() != m_confirmation->text())
        return refuse(page, m_confirmation, QMessageBox::Warning, QString::fromLatin1(OptionsText::PasswordErrorCaption),
                      QString::fromLatin1(OptionsText::PasswordMismatch));
    return true;
}

bool OptionsDialog::savePage(Page& page)
{
    if (page.restrictedByPolicy)
        return true;
    bool stored = true;
    // The write runs before the && so every setting is attempted even after one fails; stored only
    // remembers that a failure happened.
    const auto write = [&stored](ConfigParameter& setting) { stored = writeToRegistry(setting) && stored; };
    // The path is written only when validateGeneral set m_historyPath, that is, when the field was
    // unlocked and passed its checks.
    if (page.kind == PageKind::General && !page.locked(page.control(1089)) && !m_historyPath.isEmpty()) {
        ConfigParameter& path = configParameter(C::HistoryFilePath);
        path.setString(m_historyPath.toStdString());
        write(path);
    }
    for (const Page::Bound& bound : page.bindings) {
        // Locked controls are skipped, so a policy-locked setting keeps what the store holds.
        if (page.locked(bound.control))
            continue;
        ConfigParameter& setting = configParameter(bound.setting);
        if (bound.type == BindingType::Checkbox) {
            const bool ticked = static_cast<QCheckBox*>(bound.control)->isChecked();
            // A checkbox stores as a bool or as 0 or 1, following the setting's kind.
            if (setting.kind() == ValueKind::Bool)
                setting.setBool(ticked);
            else
                setting.setLong(ticked ? 1 : 0);
        } else {
            const QString text = static_cast<QLineEdit*>(bound.control)->text();
            if (setting.kind() == ValueKind::String) {
                setting.setString(text.toStdString());
            } else {
                // Validation let only numbers in range through.
                const auto number = fieldNumber(text, 0, 999999999);
                // A number that does not parse leaves the setting as stored.
                if (!number)
                    continue;
                setting.setLong(*number);
            }
        }
        write(setting);
    }
    // Unticking clears the stored password; with the box ticked a new digest is written only when
    // the user typed a password, so the placeholder never reaches the store.
    if (page.kind == PageKind::Security) {
        ConfigParameter& password = configParameter(C::Security_SettingsPassword);
        if (!m_restrict->isChecked()) {
            password.setString("");
            write(password);
        } else if (m_passwordChanged && !m_password->text().isEmpty()) {
            if (const auto digest = passwordDigest(m_password->text().toStdString())) {
                password.setString(*digest);
                write(password);
            } else {
                LogError("The Options password could not be digested; the stored password is kept");
            }
        }
    }
    // False when any write failed; applyAndClose then warns but still closes.
    return stored;
}

bool OptionsDialog::applyAndClose()
{
    if (!m_canStore)
        return false;
    WaitCursor wait;
    // Cleared so that a path from an earlier OK that was refused is not written.
    m_historyPath.clear();
    for (auto& page : m_pages) {
        // Every page is validated before any is saved, so a refusal on any page stores nothing.
        const bool valid = page->kind == PageKind::General  ? validateGeneral(*page)
                           : page->kind == PageKind::Events ? validateEvents(*page)
                                                            : validateSecurity(*page);
        if (!valid)
            return false;
    }
    bool stored = true;
    // Every page is saved even after one has failed.
    for (auto& page : m_pages)
        stored = savePage(*page) && stored;
    if (!stored)
        say(QMessageBox::Warning, QString::fromLatin1(OptionsText::SaveSettings),
            QStringLiteral("Some of the options could not be stored; the Cartivo log says which and why."));
    // The service is notified even when some writes failed, and the dialog closes either way.
    notifyService();
    accept();
    return true;
}

void OptionsDialog::notifyService()
{
    // The two codes are sent in this order; a failed delivery either ends the loop or asks the
    // user whether to go on.
    for (const std::uint32_t code : {128u, 130u}) {
        const Platform::ControlReply reply = m_sender(code);
        if (reply.result == Platform::ControlDelivery::Delivered)
            continue;
        // A failure that carries no error number is reported as EPROTO.
        const int error = reply.error != 0 ? reply.error : EPROTO;
        // Only for the first code is a service that is not running or a failed delivery final: it
        // is logged and shown, and the second code is not sent.
        const bool cannotOpen = code == 128u && (reply.result == Platform::ControlDelivery::NotRunning
                                                 || reply.result == Platform::ControlDelivery::Failed);
        if (cannotOpen) {
            const std::string text = "Failed to open handle to CartivoService.  Error code " + std::to_string(error)
                                     + ".  " + std::strerror(error);
            LogError(text);
            say(QMessageBox::Critical, QStringLiteral("Cartivo"), QString::fromStdString(text));
            return;
        }
        std::string text = "The control message \"" + std::to_string(code)
                           + "\" could not be sent to the client service. This means that some parameters may not "
                             "have been set.\n\nThe error code is "
                           + std::to_string(error);
        if (!reply.detail.empty())
            text += " (" + reply.detail + ")";
        LogError(text);
        // Cancel stops before the next code; OK goes on to it.
        if (say(QMessageBox::Critical, QStringLiteral("Cartivo"), QString::fromStdString(text),
                QMessageBox::Ok | QMessageBox::Cancel)
            == QMessageBox::Cancel)
            return;
    }
}

PasswordDialog::PasswordDialog(OptionsPrompter& prompter, QWidget* parent)
    : QDialog(parent), m_prompter(prompter), m_edit(new QLineEdit(this))
{
    setObjectName(QStringLiteral("229"));
    setWindowTitle(QString::fromLatin1(PasswordText::Caption));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* text = label(this, QString::fromLatin1(PasswordText::Prompt), "promptText");
    text->setWordWrap(true);
    layout->addWidget(text);
    m_edit->setObjectName(QStringLiteral("passwordEdit"));
    m_edit->setEchoMode(QLineEdit::Password);
    layout->addWidget(m_edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    // OK goes through tryAccept, which keeps the dialog open on a wrong password.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { tryAccept(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

bool PasswordDialog::tryAccept()
{
    // The store is read again, so the password checked is the one stored now.
    ConfigParameter& stored = configParameter(C::Security_SettingsPassword);
    readFromRegistry(stored);
    const std::string typed = m_edit->text().toStdString();
    const PasswordCheck check = checkPassword(typed, stored.value().text());
    // Only Right and RightButOutdated accept; any other result shows the warning, selects the text
    // and keeps the dialog open.
    if (check != PasswordCheck::Right && check != PasswordCheck::RightButOutdated) {
        m_prompter.message(this, QMessageBox::Warning, QString::fromLatin1(PasswordText::InvalidCaption),
                           QString::fromLatin1(PasswordText::Invalid), QMessageBox::Ok);
        m_edit->selectAll();
        m_edit->setFocus(Qt::OtherFocusReason);
        return false;
    }
    // Rewritten only when the value does not come from the policy location and the user may store
    // it; a failed digest or write still accepts the dialog.
    if (check == PasswordCheck::RightButOutdated) {
        // Rewrite the stored text in today's form, where it is ours to write:
        // a policy value wins over anything stored and is left to its owner.
        const bool fromPolicy = stored.hasPolicyLocation()
                                && RegReadValue(*stored.policyRoot(), stored.policyKeyPath(), stored.valueName(),
                                                registryDestinationSize(ValueKind::String));
        const bool mayStore =
            Platform::registry().storeAccess(*stored.root(), stored.keyPath(), stored.valueName()).allowed;
        if (!fromPolicy && mayStore) {
            if (const auto digest = passwordDigest(typed)) {
                stored.setString(*digest);
                writeToRegistry(stored);
            }
        }
    }
    accept();
    return true;
}

bool openOptions(QWidget* parent, bool networkEnabled, OptionsPrompter& prompter, ControlSender sender)
{
    // Both are read from the store each time the Options command runs.
    ConfigParameter& restrict = configParameter(C::Security_RestrictGeneralSettings);
    ConfigParameter& password = configParameter(C::Security_SettingsPassword);
    readFromRegistry(restrict);
    readFromRegistry(password);
    // The prompt appears only with the restriction on and a password stored; a restriction with no
    // password opens the dialog directly.
    if (restrict.value().asInt32() != 0 && !password.value().text().empty()) {
        PasswordDialog prompt(prompter, parent);
        if (prompt.exec() != QDialog::Accepted)
            return false;
    }
    OptionsDialog dialog(networkEnabled, prompter, std::move(sender), parent);
    // The dialog's result is not passed on: true means the dialog was shown, whether OK or Cancel
    // closed it.
    dialog.exec();
    return true;
}

} // namespace Cartivo::App
