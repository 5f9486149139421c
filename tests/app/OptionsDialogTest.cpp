// The Options dialog against a settings root of its own per test: what each
// page shows, what policies lock, what validation refuses, what OK stores and
// tells the service, and the password in both its stored forms.
#include "app/OptionsDialog.h"
#include "app/PasswordDigest.h"

#include "common/settings/Settings.h"
#include "platform/paths/Paths.h"
#include "platform/registry/FileRegistry.h"
#include "support/TempRoot.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>

namespace Cartivo::App {
namespace {

namespace fs = std::filesystem;
using Platform::RegistryRoot;
using Platform::RegistryValue;

// Settings key under LocalMachine; put and stored append a subkey that is empty for the key itself
// or starts with a backslash.
constexpr std::string_view Own = "Software\\Norvane\\Cartivo\\GlobalUserSettings";
// Policy key that policy() writes DWORDs to; the dialog's locks and hidden tabs are read from
// here.
constexpr std::string_view PolicySecurity = "Software\\Policies\\Norvane\\Cartivo\\GlobalUserSettings\\Security";

// Stands in for message boxes and the folder picker. Each message is recorded in order and
// answered with the preset answer. chooseFolder remembers where it started and returns the preset
// folder.
class RecordingPrompter : public OptionsPrompter {
public:
    struct Message {
        QMessageBox::Icon icon;
        QString caption;
        QString text;
    };
    QMessageBox::StandardButton message(QWidget*, QMessageBox::Icon icon, const QString& caption, const QString& text,
                                        QMessageBox::StandardButtons) override
    {
        messages.push_back({icon, caption, text});
        return answer;
    }
    QString chooseFolder(QWidget*, const QString& start) override
    {
        browsedFrom = start;
        return folder;
    }

    std::vector<Message> messages;
    QMessageBox::StandardButton answer = QMessageBox::Ok;
    QString folder;
    QString browsedFrom;
};

// Each test gets its own TempRoot with a file-backed registry installed over it, a history folder
// and a stored history path. In-memory settings are reloaded from that registry before the test
// and once more in the destructor.
class OptionsDialogTest : public ::testing::Test {
public:
    OptionsDialogTest()
    {
        // The registry hives live under the test's root, so every write stays inside that test's
        // directory.
        Platform::installRegistry(
            std::make_unique<Platform::FileRegistry>(Platform::HiveLocations::underRoot(root.path())));
        fs::create_directories(root / "var/lib/cartivo/history");
        historyPath = (root / "var/lib/cartivo/history/history.csv").string();
        put("", "HistoryFilePath", RegistryValue::string(historyPath));
        // Settings without a default keep what they held when their value is
        // missing: start every test from fresh values.
        for (int i = 0; i < ConfigParameterCount; ++i) {
            // Settings of kind Bytes are left as they were; every other setting is reset first.
            ConfigParameter& setting = configParameter(i);
            if (setting.kind() != ValueKind::Bytes)
                setting.value().assign(makeConfigParameter(i)->value().storage().data(), 0);
        }
        // Runs after the reset and after HistoryFilePath is written, so the dialog opens on this
        // root's path.
        readAllFromRegistry();
    }
    ~OptionsDialogTest() override { readAllFromRegistry(); }

    static Platform::Registry& registry() { return Platform::registry(); }
    static void put(std::string_view subKey, std::string_view name, const RegistryValue& value)
    {
        ASSERT_TRUE(registry().setValue(RegistryRoot::LocalMachine, std::string(Own) + std::string(subKey), name, value));
    }
    // Gives nullopt when the value was never written; tests rely on this to prove nothing was
    // stored.
    static std::optional<RegistryValue> stored(std::string_view subKey, std::string_view name)
    {
        return registry().queryValue(RegistryRoot::LocalMachine, std::string(Own) + std::string(subKey), name);
    }
    // Drops the last byte of the stored string data. A missing value or empty data gives an empty
    // string.
    static std::string storedPassword()
    {
        const auto value = stored("\\Security", "SettingsPassword");
        return value && !value->data.empty() ? std::string(value->data.begin(), value->data.end() - 1) : std::string();
    }
    // Cases reset a policy to 0 after use, so the next dialog sees only its own.
    static void policy(std::string_view name, std::uint32_t value = 1)
    {
        ASSERT_TRUE(registry().setValue(RegistryRoot::LocalMachine, PolicySecurity, name, RegistryValue::dword(value)));
    }
    // Marks general settings as restricted and stores the digest, then reloads so the next dialog
    // opens protected.
    void protect(const std::string& digest)
    {
        put("\\Security", "RestrictGeneralSettings", RegistryValue::dword(1));
        put("\\Security", "SettingsPassword", RegistryValue::string(digest));
        readAllFromRegistry();
    }

    // Shows the dialog and waits until its window is active. Password edits empty on focus, and
    // setFocus only takes effect in an active window.
    std::unique_ptr<OptionsDialog> open(bool networkEnabled = false)
    {
        auto dialog = std::make_unique<OptionsDialog>(networkEnabled, prompter, sender);
        dialog->show();
        QApplication::setActiveWindow(dialog.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
        return dialog;
    }
    // Pages are found by object name equal to their number, and controls by their id within the
    // page. Ids repeat across pages, as 1089 does on 224 and 220.
    template <typename T = QWidget>
    static T* control(OptionsDialog& dialog, int page, const QString& name)
    {
        QWidget* pageWidget = dialog.findChild<QWidget*>(QString::number(page));
        return pageWidget ? pageWidget->findChild<T*>(name) : nullptr;
    }
    template <typename T = QWidget>
    static T* control(OptionsDialog& dialog, int page, int id)
    {
        return control<T>(dialog, page, QString::number(id));
    }
    static void setText(OptionsDialog& dialog, int page, int id, const QString& text)
    {
        auto* edit = control<QLineEdit>(dialog, page, id);
        ASSERT_NE(edit, nullptr) << page << "/" << id;
        edit->setText(text);
    }

    // The file backing the options hive; comparing it before and after shows whether anything was
    // stored.
    std::string optionsFile() const { return Cartivo::Test::readFile(root / "etc/cartivo/options/options.reg"); }

    Cartivo::Test::TempRoot root;
    std::string historyPath;
    RecordingPrompter prompter;
    // Every control code the dialog sends, in order. The default sender reports each one as
    // delivered with no error.
    std::vector<std::uint32_t> codes;
    ControlSender sender = [this](std::uint32_t code) {
        codes.push_back(code);
        return Platform::ControlReply{Platform::ControlDelivery::Delivered, {}, 0};
    };
};

TEST_F(OptionsDialogTest, PagesFollowTheNetworkAndShowTheStoredValues)
{
    // Stored values are set and loaded before opening, so the fields show them instead of the
    // defaults seen in the other fields.
    put("\\Notification\\ALD\\DrawerOpenTooLong\\1", "Value", RegistryValue::dword(45));
    put("\\Notification\\ALD", "IllegalDrawerOpen", RegistryValue::dword(0));
    readAllFromRegistry();
    auto dialog = open(false);
    EXPECT_EQ(dialog->windowTitle(), "Options");
    ASSERT_EQ(dialog->tabs().count(), 3);
    const std::array<std::pair<const char*, const char*>, 3> pages{{{"General", "224"}, {"Events", "220"}, {"Security", "218"}}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dialog->tabs().tabText(i), pages[static_cast<std::size_t>(i)].first);
        EXPECT_EQ(dialog->tabs().widget(i)->objectName(), pages[static_cast<std::size_t>(i)].second);
    }
    EXPECT_EQ(dialog->tabs().currentIndex(), 0);
    EXPECT_EQ(control<QLineEdit>(*dialog, 224, 1089)->text().toStdString(), historyPath);
    EXPECT_FALSE(control<QLineEdit>(*dialog, 224, 1112)->text().isEmpty()) << "the computer name by default";
    EXPECT_EQ(control<QLineEdit>(*dialog, 220, 1089)->text(), "30");
    EXPECT_EQ(control<QLineEdit>(*dialog, 220, 1090)->text(), "50");
    // 1186 shows the stored DrawerOpenTooLong value 45, and 1187 shows IllegalDrawerOpen, stored
    // as 0 just above.
    EXPECT_EQ(control<QLineEdit>(*dialog, 220, 1186)->text(), "45");
    EXPECT_EQ(control<QLineEdit>(*dialog, 220, 1184)->text(), "5");
    EXPECT_EQ(control<QLineEdit>(*dialog, 220, 1185)->text(), "30");
    EXPECT_FALSE(control<QCheckBox>(*dialog, 220, 1187)->isChecked());
    EXPECT_TRUE(control<QCheckBox>(*dialog, 224, 1117)->isChecked());
    EXPECT_TRUE(control<QCheckBox>(*dialog, 224, 1119)->isChecked());
    // Without a Hide policy the restricted notice stays hidden.
    EXPECT_FALSE(control<QWidget>(*dialog, 224, "restrictedText")->isVisibleTo(dialog->tabs().widget(0)));
    EXPECT_TRUE(dialog->canStore());
}

// With the network enabled the pages are 272 and 273, and the cart name and threshold controls are
// not built at all. OK still stores the drawer option but writes neither CartID nor the
// ChargeRemaining values.
TEST_F(OptionsDialogTest, NetworkEnabledHasNoCartNameNorThresholdsAndLeavesThoseValuesAlone)
{
    auto dialog = open(true);
    EXPECT_EQ(dialog->tabs().widget(0)->objectName(), "272");
    EXPECT_EQ(dialog->tabs().widget(1)->objectName(), "273");
    EXPECT_EQ(dialog->findChild<QWidget*>("1112"), nullptr);
    EXPECT_EQ(dialog->findChild<QWidget*>("1151"), nullptr);
    EXPECT_EQ(control(*dialog, 273, 1106), nullptr);
    control<QCheckBox>(*dialog, 273, 1182)->setChecked(true);
    ASSERT_TRUE(dialog->applyAndClose());
    EXPECT_FALSE(stored("", "CartID"));
    EXPECT_FALSE(stored("\\Notification\\ChargeRemaining\\1", "Value"));
    EXPECT_FALSE(stored("\\Notification\\ChargeRemaining\\1", "Enabled"));
    EXPECT_EQ(stored("\\Notification\\ALD", "MoreThanOneDrawerOpen"), RegistryValue::dword(1));
}

TEST_F(OptionsDialogTest, OkStoresEveryBindingThenSends128And130)
{
    // The history edit holds a $-variable, and the stored path must be the expanded one under this
    // root.
    Cartivo::Test::ScopedEnv env("CARTIVO_TEST_HISTORY", (root / "var/lib/cartivo/history").string());
    auto dialog = open(false);
    setText(*dialog, 224, 1112, "CART-WARD3-07");
    setText(*dialog, 224, 1089, "$CARTIVO_TEST_HISTORY/moved.csv");
    control<QCheckBox>(*dialog, 224, 1117)->setChecked(false);
    control<QCheckBox>(*dialog, 220, 1106)->setChecked(true);
    setText(*dialog, 220, 1089, "25");
    setText(*dialog, 220, 1186, "3600");
    setText(*dialog, 220, 1184, "0");
    control<QCheckBox>(*dialog, 220, 1182)->setChecked(true);
    ASSERT_TRUE(dialog->applyAndClose());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(prompter.messages.empty());
    // Both codes are sent, 128 before 130, and only after a store with no messages.
    EXPECT_EQ(codes, (std::vector<std::uint32_t>{128, 130}));

    EXPECT_EQ(stored("", "CartID"), RegistryValue::string("CART-WARD3-07"));
    EXPECT_EQ(stored("", "HistoryFilePath"),
              RegistryValue::string((root / "var/lib/cartivo/history/moved.csv").string()));
    EXPECT_EQ(stored("\\Notification\\ChargeRemaining\\1", "Enabled"), RegistryValue::dword(1));
    EXPECT_EQ(stored("\\Notification\\ChargeRemaining\\1", "Value"), RegistryValue::dword(25));
    EXPECT_EQ(stored("\\Notification\\ALD\\DrawerOpenTooLong\\1", "Value"), RegistryValue::dword(3600));
    EXPECT_EQ(stored("\\Notification\\ALD\\IncorrectPIN", "Attempts"), RegistryValue::dword(0));
    EXPECT_EQ(stored("\\Notification\\ALD", "MoreThanOneDrawerOpen"), RegistryValue::dword(1));
    // Unticking 1117 writes StartAtLogon 0 under CurrentUser, not under the settings key.
    EXPECT_EQ(registry().queryValue(RegistryRoot::CurrentUser, "Software\\Norvane\\Cartivo", "StartAtLogon"),
              RegistryValue::dword(0));
    // OK also updates the in-memory setting, not just the registry.
    EXPECT_EQ(configParameter(ConfigIndex::ChargeRemainingV1).value().asInt32(), 25);
}

TEST_F(OptionsDialogTest, CancelStoresNothing)
{
    auto dialog = open(false);
    const std::string before = optionsFile();
    setText(*dialog, 220, 1186, "99");
    // Cancel is the button named 1087; it leaves the options file byte for byte unchanged and
    // sends no code.
    dialog->findChild<QPushButton*>("1087")->click();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(optionsFile(), before);
    EXPECT_TRUE(codes.empty());
}

// One refusal case: setup puts one bad value in the dialog; caption and text are the expected
// message; tab is the index that must come to the front; focused is the object name that must get
// focus.
struct ValidationCase {
    const char* name;
    std::function<void(OptionsDialogTest&, OptionsDialog&)> setup;
    const char* caption;
    QString text;
    int tab;
    const char* focused;
};

class OptionsValidationTest : public OptionsDialogTest, public ::testing::WithParamInterface<ValidationCase> {};

TEST_P(OptionsValidationTest, RefusesWithTheMessageTheTabInFrontAndTheFieldFocused)
{
    const ValidationCase& c = GetParam();
    fs::create_directories(root / "var/lib/cartivo/history");
    Cartivo::Test::writeFile(root / "var/lib/cartivo/history/other.csv", "taken\n");
    auto dialog = open(false);
    // Starts on a tab other than the expected one, so bringing the faulty field's tab forward is
    // shown, not incidental.
    dialog->tabs().setCurrentIndex(c.tab == 0 ? 2 : 0);
    c.setup(*this, *dialog);
    // Snapshot after setup and before OK, so only a store by OK would change it.
    const std::string before = optionsFile();

    // A refused OK returns false, keeps the dialog visible and shows exactly one message.
    EXPECT_FALSE(dialog->applyAndClose());
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].caption, c.caption);
    EXPECT_EQ(prompter.messages[0].text, c.text);
    EXPECT_EQ(dialog->tabs().currentIndex(), c.tab);
    ASSERT_NE(dialog->focusWidget(), nullptr);
    EXPECT_EQ(dialog->focusWidget()->objectName(), c.focused);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(optionsFile(), before) << "nothing is stored";
    EXPECT_TRUE(codes.empty());
}

// Sets a line edit by page and id for the case lambdas below.
void field(OptionsDialog& dialog, int page, int id, const QString& text)
{
    QWidget* pageWidget = dialog.findChild<QWidget*>(QString::number(page));
    pageWidget->findChild<QLineEdit*>(QString::number(id))->setText(text);
}

// Clicking 1139 ticks the password box, which enables both edits, then fills the password and its
// confirmation.
void password(OptionsDialog& dialog, const QString& first, const QString& second)
{
    dialog.findChild<QCheckBox*>("1139")->click();
    dialog.findChild<QLineEdit*>("1095")->setText(first);
    dialog.findChild<QLineEdit*>("1097")->setText(second);
}

// Each case is named by its name field. history_261 builds "/" plus 260 letters, 261 characters,
// one past the stated limit. In "4O" the second character is a letter O, which the check refuses.
// A password mismatch focuses the confirmation 1097.
INSTANTIATE_TEST_SUITE_P(
    Messages, OptionsValidationTest,
    ::testing::Values(
        ValidationCase{"drawer_open_3601", [](auto&, auto& d) { field(d, 220, 1186, "3601"); }, "Warning",
                       OptionsText::DrawerOpenRange, 1, "1186"},
        ValidationCase{"drawer_open_empty", [](auto&, auto& d) { field(d, 220, 1186, ""); }, "Warning",
                       OptionsText::DrawerOpenRange, 1, "1186"},
        ValidationCase{"pin_attempts_101", [](auto&, auto& d) { field(d, 220, 1184, "101"); }, "Warning",
                       OptionsText::PinAttemptsRange, 1, "1184"},
        ValidationCase{"pin_seconds_negative", [](auto&, auto& d) { field(d, 220, 1185, "-1"); }, "Warning",
                       OptionsText::PinSecondsRange, 1, "1185"},
        ValidationCase{"charge_first_101", [](auto&, auto& d) { field(d, 220, 1089, "101"); }, "Warning",
                       OptionsText::ChargeRange, 1, "1089"},
        ValidationCase{"charge_second_letters", [](auto&, auto& d) { field(d, 220, 1090, "4O"); }, "Warning",
                       OptionsText::ChargeRange, 1, "1090"},
        ValidationCase{"history_empty", [](auto&, auto& d) { field(d, 224, 1089, ""); }, "Save Settings",
                       OptionsText::HistoryEmpty, 0, "1089"},
        ValidationCase{"history_261", [](auto&, auto& d) { field(d, 224, 1089, "/" + QString(260, 'h')); },
                       "Save Settings", "History file path length is more than 260 characters.", 0, "1089"},
        ValidationCase{"history_existing_file",
                       [](auto& t, auto& d) {
                           // other.csv is created at the start of the test, so this path names an
                           // existing file and is refused with an Error caption.
                           field(d, 224, 1089, QString::fromStdString((t.root / "var/lib/cartivo/history/other.csv").string()));
                       },
                       "Error", OptionsText::HistoryExists, 0, "1089"},
        ValidationCase{"history_missing_folder",
                       [](auto& t, auto& d) {
                           // The nowhere folder is never created.
                           field(d, 224, 1089, QString::fromStdString((t.root / "var/lib/cartivo/nowhere/h.csv").string()));
                       },
                       "Save Settings", OptionsText::HistoryNoFolder, 0, "1089"},
        ValidationCase{"cart_name_257", [](auto&, auto& d) { field(d, 224, 1112, QString(257, 'c')); }, "Warning",
                       OptionsText::CartNameTooLong, 0, "1112"},
        ValidationCase{"password_256",
                       [](auto&, auto& d) { password(d, QString(256, 'p'), QString(256, 'p')); }, "Warning",
                       OptionsText::PasswordTooLong, 2, "1097"},
        ValidationCase{"password_mismatch", [](auto&, auto& d) { password(d, "nurse", "nurze"); },
                       "Set Cartivo Password - Error", OptionsText::PasswordMismatch, 2, "1097"}),
    [](const auto& info) { return std::string(info.param.name); });

// Browse 1196 opens the chooser at the current history folder and appends log_file.csv to the
// chosen folder. A folder outside the service's folder is warned about: the Cancel answer keeps
// the dialog open and the old path stored, and the Ok answer stores the new path.
TEST_F(OptionsDialogTest, HistoryBrowseAppendsTheFileNameAndOutsideTheServicesFolderIsSaid)
{
    fs::create_directories(root / "elsewhere");
    auto dialog = open(false);
    prompter.folder = QString::fromStdString((root / "elsewhere").string());
    control<QPushButton>(*dialog, 224, 1196)->click();
    EXPECT_EQ(prompter.browsedFrom.toStdString(), (root / "var/lib/cartivo/history").string());
    const QString chosen = prompter.folder + "/log_file.csv";
    EXPECT_EQ(control<QLineEdit>(*dialog, 224, 1089)->text(), chosen);

    prompter.answer = QMessageBox::Cancel;
    EXPECT_FALSE(dialog->applyAndClose());
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].caption, "Save Settings");
    EXPECT_TRUE(prompter.messages[0].text.contains("keeps the history only inside")) << prompter.messages[0].text.toStdString();
    EXPECT_EQ(stored("", "HistoryFilePath"), RegistryValue::string(historyPath));

    prompter.answer = QMessageBox::Ok;
    EXPECT_TRUE(dialog->applyAndClose());
    EXPECT_EQ(stored("", "HistoryFilePath"), RegistryValue::string(chosen.toStdString()));
}

// A policy name, its page, and the object names that policy must disable.
struct LockCase {
    const char* policy;
    int page;
    std::vector<const char*> disabled;
};

// Each policy disables only its own controls, while every control listed for the other policies
// stays enabled. isEnabledTo(dialog) checks this whichever tab is shown.
TEST_F(OptionsDialogTest, PoliciesDisableTheirControls)
{
    const std::vector<LockCase> cases = {
        {"DisableIdentifierSettings", 224, {"cartNameLabel", "cartNameText", "1112"}},
        {"DisableHistorySettings", 224, {"historyPathLabel", "1089", "1196"}},
        {"DisableStartupSettings", 224, {"1117"}},
        {"DisableTrayIconSettings", 224, {"1119"}},
        {"DisableThresholdSettings", 220, {"1151", "1106", "1089", "1090", "1107"}},
        {"DisableLocalNotificationSettings", 220, {"1135", "1134", "1133"}},
        {"DisableLocalDrawerNotificationSettings", 220, {"1125", "1181", "1186", "1178", "1185"}},
    };
    for (const LockCase& c : cases) {
        policy(c.policy, 1);
        auto dialog = open(false);
        for (const LockCase& other : cases) {
            for (const char* name : other.disabled) {
                QWidget* widget = control(*dialog, other.page, QString::fromLatin1(name));
                ASSERT_NE(widget, nullptr) << name;
                // Cases are told apart by address, since names like 1089 appear under more than
                // one case.
                const bool locked = &other == &c;
                EXPECT_EQ(widget->isEnabledTo(dialog.get()), !locked) << c.policy << ": " << name;
            }
        }
        // The policy is reset to 0 after each dialog, so exactly one policy is on at a time.
        dialog->reject();
        policy(c.policy, 0);
    }
}

// A Hide policy shows the restricted notice and hides the listed controls. On General the history
// edit and Browse are disabled as well, and OK still succeeds.
TEST_F(OptionsDialogTest, RestrictedTabsShowOnlyTheRestrictedText)
{
    const std::vector<std::tuple<const char*, int, std::vector<const char*>>> cases = {
        {"HideGeneralTab", 224, {"1148", "1149", "1117", "1119"}},
        {"HidePowerSystemEventsTab", 220, {"1151", "1155", "1125"}},
        {"HideSecurityTab", 218, {"securityGroup", "1139", "passwordLabel", "1095", "confirmationLabel", "1097"}},
    };
    for (const auto& [name, page, hidden] : cases) {
        policy(name, 1);
        auto dialog = open(false);
        QWidget* pageWidget = dialog->findChild<QWidget*>(QString::number(page));
        auto* restricted = pageWidget->findChild<QLabel*>("restrictedText");
        EXPECT_TRUE(restricted->isVisibleTo(pageWidget)) << name;
        EXPECT_EQ(restricted->text(), OptionsText::Restricted);
        for (const char* control : hidden)
            EXPECT_FALSE(pageWidget->findChild<QWidget*>(control)->isVisibleTo(pageWidget)) << name << ": " << control;
        if (page == 224) {
            EXPECT_FALSE(pageWidget->findChild<QWidget*>("1089")->isEnabledTo(pageWidget));
            EXPECT_FALSE(pageWidget->findChild<QWidget*>("1196")->isEnabledTo(pageWidget));
        }
        EXPECT_TRUE(dialog->applyAndClose()) << name;
        policy(name, 0);
    }
}

// 500 is out of range for a threshold, but a policy-locked field is neither validated nor written.
TEST_F(OptionsDialogTest, LockedFieldsAreNeitherRefusedNorStored)
{
    policy("DisableThresholdSettings", 1);
    auto dialog = open(false);
    setText(*dialog, 220, 1089, "500");
    ASSERT_TRUE(dialog->applyAndClose());
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_FALSE(stored("\\Notification\\ChargeRemaining\\1", "Value"));
}

// A protected dialog shows the tick on and eight asterisks in each edit. Focusing each edit
// empties it, and OK with both empty keeps the stored digest and the restriction flag.
TEST_F(OptionsDialogTest, TickedWithBothEditsEmptiedKeepsTheStoredPassword)
{
    const std::string digest = *passwordDigest("nurse", 1000);
    protect(digest);
    auto dialog = open(false);
    dialog->tabs().setCurrentIndex(2);
    auto* first = dialog->findChild<QLineEdit*>("1095");
    auto* second = dialog->findChild<QLineEdit*>("1097");
    EXPECT_TRUE(dialog->findChild<QCheckBox*>("1139")->isChecked());
    EXPECT_EQ(first->text(), "********");
    EXPECT_EQ(second->text(), "********");
    first->setFocus();
    // Moving focus to the second edit is what empties it; the first was emptied by its own focus.
    second->setFocus();
    ASSERT_TRUE(first->text().isEmpty() && second->text().isEmpty()) << "focus empties them";
    ASSERT_TRUE(dialog->applyAndClose());
    EXPECT_EQ(storedPassword(), digest);
    EXPECT_EQ(stored("\\Security", "RestrictGeneralSettings"), RegistryValue::dword(1));
}

// Without touching the edits, OK writes back the same digest; the edits start enabled because the
// tick is on.
TEST_F(OptionsDialogTest, ReopenedProtectedDialogShowsAsterisksAndOkKeepsThePassword)
{
    const std::string digest = *passwordDigest("nurse", 1000);
    protect(digest);
    auto dialog = open(false);
    EXPECT_EQ(dialog->findChild<QLineEdit*>("1095")->text(), "********");
    EXPECT_EQ(dialog->findChild<QLineEdit*>("1097")->text(), "********");
    EXPECT_TRUE(dialog->findChild<QLineEdit*>("1095")->isEnabledTo(dialog.get()));
    ASSERT_TRUE(dialog->applyAndClose());
    EXPECT_EQ(storedPassword(), digest);
}

// A new password is stored in the form starting with the pbkdf2-sha256 prefix, and checkPassword
// accepts it. Unticking in a second dialog clears the edits and stores an empty password with
// RestrictGeneralSettings 0.
TEST_F(OptionsDialogTest, NewPasswordIsStoredSaltedAndUntickingRemovesIt)
{
    auto dialog = open(false);
    EXPECT_FALSE(dialog->findChild<QLineEdit*>("1095")->isEnabledTo(dialog.get()));
    password(*dialog, "nurse2", "nurse2");
    EXPECT_TRUE(dialog->findChild<QLineEdit*>("1095")->isEnabledTo(dialog.get()));
    ASSERT_TRUE(dialog->applyAndClose());
    const std::string digest = storedPassword();
    // rfind at position 0 returning 0 means the digest starts with this prefix.
    EXPECT_EQ(digest.rfind("pbkdf2-sha256$600000$", 0), 0u) << digest;
    EXPECT_EQ(checkPassword("nurse2", digest), PasswordCheck::Right);

    auto again = open(false);
    again->findChild<QCheckBox*>("1139")->click();
    EXPECT_TRUE(again->findChild<QLineEdit*>("1095")->text().isEmpty());
    ASSERT_TRUE(again->applyAndClose());
    EXPECT_EQ(storedPassword(), "");
    EXPECT_EQ(stored("\\Security", "RestrictGeneralSettings"), RegistryValue::dword(0));
}

// The edits' enabled state follows the tick whatever changed it: the accessibility toggle action,
// which sends no click, or the space bar.
TEST_F(OptionsDialogTest, PasswordFieldsFollowTheCheckboxFromTheKeyboardAndAssistiveTechnology)
{
    auto dialog = open(false);
    dialog->tabs().setCurrentIndex(2);
    auto* tick = dialog->findChild<QCheckBox*>("1139");
    auto* edit = dialog->findChild<QLineEdit*>("1095");
    ASSERT_FALSE(tick->isChecked());
    ASSERT_FALSE(edit->isEnabledTo(dialog.get()));

    // A screen reader toggles through the accessibility interface: no click.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(tick);
    ASSERT_NE(accessible, nullptr);
    ASSERT_NE(accessible->actionInterface(), nullptr);
    accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(tick->isChecked());
    EXPECT_TRUE(edit->isEnabledTo(dialog.get()));
    EXPECT_TRUE(dialog->findChild<QLineEdit*>("1097")->isEnabledTo(dialog.get()));

    // The space bar on the focused checkbox, and back.
    tick->setFocus();
    QTest::keyClick(tick, Qt::Key_Space);
    EXPECT_FALSE(tick->isChecked());
    EXPECT_FALSE(edit->isEnabledTo(dialog.get()));
    accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(edit->isEnabledTo(dialog.get()));
}

// Checks every label and button in both the options dialog and the password prompt.
TEST_F(OptionsDialogTest, NoTextTheUserReadsNamesWindows)
{
    auto dialog = open(false);
    PasswordDialog prompt(prompter);
    for (QWidget* top : {static_cast<QWidget*>(dialog.get()), static_cast<QWidget*>(&prompt)})
        for (QWidget* widget : top->findChildren<QWidget*>()) {
            QString text;
            if (auto* label = qobject_cast<QLabel*>(widget))
                text = label->text();
            else if (auto* button = qobject_cast<QAbstractButton*>(widget))
                text = button->text();
            EXPECT_FALSE(text.contains(QStringLiteral("Windows"))) << widget->objectName().toStdString() << ": "
                                                                   << text.toStdString();
        }
    EXPECT_EQ(control<QCheckBox>(*dialog, 224, 1117)->text(), "Start Cartivo at logon");
}

// A digest in the older form is accepted, and accepting rewrites it in the current form without
// any message.
TEST_F(OptionsDialogTest, PromptAcceptsTheOlderFormAndRewritesIt)
{
    protect(*legacyPasswordDigest("nurse"));
    PasswordDialog prompt(prompter);
    EXPECT_EQ(prompt.windowTitle(), "Cartivo Password Dialog");
    EXPECT_EQ(prompt.findChild<QLabel*>("promptText")->text(), PasswordText::Prompt);
    prompt.edit().setText("nurse");
    EXPECT_TRUE(prompt.tryAccept());
    EXPECT_TRUE(prompter.messages.empty());
    const std::string upgraded = storedPassword();
    EXPECT_EQ(upgraded.rfind("pbkdf2-sha256$600000$", 0), 0u) << upgraded;
    EXPECT_EQ(checkPassword("nurse", upgraded), PasswordCheck::Right);
}

// A wrong password shows one error, leaves the prompt unaccepted and keeps the older digest as
// stored.
TEST_F(OptionsDialogTest, PromptRefusesAWrongPasswordAndStays)
{
    const std::string legacy = *legacyPasswordDigest("nurse");
    protect(legacy);
    PasswordDialog prompt(prompter);
    prompt.edit().setText("nurses");
    EXPECT_FALSE(prompt.tryAccept());
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].caption, "Set Cartivo Login - Error");
    EXPECT_EQ(prompter.messages[0].text, "Cartivo password is invalid. Close the dialog or try again.");
    EXPECT_NE(prompt.result(), QDialog::Accepted);
    EXPECT_EQ(storedPassword(), legacy);
}

// The service's side of the control socket, in this process.
class ControlRecorder final : public Platform::ControlServer::Handler {
public:
    // Records each code under the mutex, since the server may call this on its own thread while
    // the test reads codes().
    std::shared_ptr<Platform::Event> deliver(std::uint32_t code, const Platform::PeerCredentials&) override
    {
        std::lock_guard lock(m_mutex);
        m_codes.push_back(code);
        return handledAlready();
    }
    void rejected(const std::string&, const Platform::PeerCredentials&) override {}
    // Returns a copy taken under the lock.
    std::vector<std::uint32_t> codes()
    {
        std::lock_guard lock(m_mutex);
        return m_codes;
    }

private:
    std::mutex m_mutex;
    std::vector<std::uint32_t> m_codes;
};

// Sends through a real control socket at this root's path, whose parent folder must exist before
// the server binds. The sender is replaced before open, so the dialog is built with it.
TEST_F(OptionsDialogTest, CodesReachTheServiceThroughItsControlSocket)
{
    ControlRecorder service;
    fs::create_directories(Platform::Paths::controlSocketPath().parent_path());
    Platform::ControlServer server(Platform::Paths::controlSocketPath(), service);
    sender = serviceControlSender();
    auto dialog = open(false);
    ASSERT_TRUE(dialog->applyAndClose());
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_EQ(service.codes(), (std::vector<std::uint32_t>{128, 130}));
}

// When sending fails, OK still succeeds and stores the values, then shows one message saying so.
TEST_F(OptionsDialogTest, NotificationFailuresAreSaidAndTheSettingsStayStored)
{
    struct Case {
        const char* name;
        ControlSender sender;
        QString text;
        std::vector<std::uint32_t> tried;
    };
    // Filled by the refusing sender; it stays empty in the stopped case, which does not use that
    // lambda.
    std::vector<std::uint32_t> tried;
    const std::vector<Case> cases = {
        // Nothing listens at this root's control socket: the service is stopped.
        {"stopped", serviceControlSender(),
         "Failed to open handle to CartivoService.  Error code 2.  No such file or directory", {}},
        {"refused",
         [&tried](std::uint32_t code) {
             tried.push_back(code);
             return code == 130 ? Platform::ControlReply{Platform::ControlDelivery::Rejected, "queue full", 0}
                                : Platform::ControlReply{Platform::ControlDelivery::Delivered, {}, 0};
         },
         "The control message \"130\" could not be sent to the client service. This means that some parameters may "
         "not have been set.\n\nThe error code is 71 (queue full)",
         {128, 130}},
    };
    // Each case writes a new value (101, then 102), so the stored value proves this case's OK
    // wrote it.
    int value = 100;
    for (const Case& c : cases) {
        tried.clear();
        prompter.messages.clear();
        sender = c.sender;
        auto dialog = open(false);
        // Pre-increment, so the value compared after OK is the one just typed.
        setText(*dialog, 220, 1186, QString::number(++value));
        EXPECT_TRUE(dialog->applyAndClose()) << c.name;
        ASSERT_EQ(prompter.messages.size(), 1u) << c.name;
        EXPECT_EQ(prompter.messages[0].caption, "Cartivo");
        EXPECT_EQ(prompter.messages[0].text, c.text) << c.name;
        EXPECT_EQ(tried, c.tried) << c.name;
        EXPECT_EQ(stored("\\Notification\\ALD\\DrawerOpenTooLong\\1", "Value"),
                  RegistryValue::dword(static_cast<std::uint32_t>(value)))
            << c.name;
    }
}

} // namespace
} // namespace Cartivo::App
