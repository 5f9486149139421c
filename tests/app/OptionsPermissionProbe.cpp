// Opens the Options dialog as the user running it, changes two values, presses
// OK, then tries to store a policy value and a secret directly, and prints
// what happened:
//   canStore=<0|1> accepted=<0|1> codes=<n> policyWrite=<0|1> secretWrite=<0|1>
//   notice=<the read-only line>
#include "app/OptionsDialog.h"
#include "common/settings/Settings.h"
#include "platform/registry/FileRegistry.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include <cstdio>

namespace {

// Answers every message box with Ok after echoing caption and text to stderr, so the dialog never
// waits for a person and stdout holds only the result lines the test searches; a folder request
// gets an empty path.
class AnsweringPrompter : public Cartivo::App::OptionsPrompter {
public:
    QMessageBox::StandardButton message(QWidget*, QMessageBox::Icon, const QString& caption, const QString& text,
                                        QMessageBox::StandardButtons) override
    {
        std::fprintf(stderr, "message: %s: %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
        return QMessageBox::Ok;
    }
    QString chooseFolder(QWidget*, const QString&) override { return {}; }
};

} // namespace

int main(int argc, char** argv)
{
    using namespace Cartivo;
    // Set before QApplication is built so the probe runs without a display, as the test's
    // throw-away users have none.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // Hive locations come from the environment, which the test points at its throw-away root; the
    // settings are read from there before the dialog is built.
    Platform::installRegistry(std::make_unique<Platform::FileRegistry>(Platform::HiveLocations::fromEnvironment()));
    readAllFromRegistry();

    AnsweringPrompter prompter;
    int codes = 0;
    // Counts each control code the dialog sends and reports it as delivered; the outsider run
    // expects 0 and the member run 2.
    App::OptionsDialog dialog(false, prompter, [&codes](std::uint32_t) {
        ++codes;
        return Platform::ControlReply{Platform::ControlDelivery::Delivered, {}, 0};
    });
    // The test later looks for 42 stored as dword:0000002a.
    dialog.findChild<QLineEdit*>(QStringLiteral("1186"))->setText(QStringLiteral("42"));
    dialog.findChild<QCheckBox*>(QStringLiteral("1182"))->setChecked(true);
    const bool accepted = dialog.applyAndClose();

    using Platform::RegistryRoot;
    using Platform::RegistryValue;
    // Writes straight through the registry, past the dialog; both users are expected to get false
    // here.
    const bool policyWrite =
        Platform::registry().setValue(RegistryRoot::LocalMachine,
                                      "Software\\Policies\\Norvane\\Cartivo\\GlobalUserSettings\\Security",
                                      "HideSecurityTab", RegistryValue::dword(0));
    const bool secretWrite = Platform::registry().setValue(RegistryRoot::LocalMachine, "Software\\Norvane\\Cartivo",
                                                           "ApiKey", RegistryValue::string("replaced"));
    // Printed only while visible to the dialog, so a user allowed to store gets an empty notice=
    // line.
    const QLabel* notice = dialog.findChild<QLabel*>(QStringLiteral("readOnlyNotice"));
    std::printf("canStore=%d accepted=%d codes=%d policyWrite=%d secretWrite=%d\nnotice=%s\n", dialog.canStore() ? 1 : 0,
                accepted ? 1 : 0, codes, policyWrite ? 1 : 0, secretWrite ? 1 : 0,
                notice && notice->isVisibleTo(&dialog) ? notice->text().toUtf8().constData() : "");
    return 0;
}
