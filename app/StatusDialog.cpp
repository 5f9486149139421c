/*
 * Builds a dialog with one row per entry of a fixed fault table whose mask is set in the given
 * system status, each row a label plus a link that asks the caller's callback to open the help
 * topic. A running row counter packs the shown rows, so a skipped entry leaves no gap. After the
 * layout is filled the dialog is sized to its content and centred on the parent's screen, or on
 * the primary screen when there is no parent.
 */
#include "app/StatusDialog.h"

#include "app/ViewWidgets.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <array>

namespace Cartivo::App {

namespace {

// Each entry pairs a status mask with the texts of its row and the object name of its link.
struct FaultBit {
    int bit;
    const char* label;
    const char* fault;
    const char* name; // object name of the row's link
};

constexpr std::array FaultBits{
    FaultBit{2, "Battery fault:", "Over Temperature", "faultOverTemperature"},
    FaultBit{1, "Battery fault:", "Emergency Power Off", "faultEmergencyPowerOff"},
};

} // namespace

CartivoStatusDialog::CartivoStatusDialog(int systemStatus, std::function<void(const QString&)> openHelp, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral(" System status "));
    setObjectName(QStringLiteral("215"));
    auto* layout = new QVBoxLayout(this);
    auto* rows = new QGridLayout;
    int row = 0;
    // The table order fixes the row order: with systemStatus 3 both rows appear, Over Temperature
    // first; with 1 only Emergency Power Off appears, on row 0.
    for (const FaultBit& fault : FaultBits) {
        if ((systemStatus & fault.bit) == 0)
            continue;
        rows->addWidget(new QLabel(QString::fromLatin1(fault.label), this), row, 0);
        auto* link = new LinkLabel(this);
        link->setObjectName(QString::fromLatin1(fault.name));
        link->setText(QString::fromLatin1(fault.fault));
        link->setLink(true);
        // The callback is captured by value, and an empty function makes the link do nothing.
        connect(link, &LinkLabel::activated, this, [openHelp] {
            if (openHelp)
                openHelp(QString::fromLatin1(HelpTopic));
        });
        rows->addWidget(link, row, 1);
        ++row;
    }
    layout->addLayout(rows);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    // Sizing comes before the centring so that geometry() holds the final size.
    adjustSize();
    // When there is no screen at all, the dialog stays where Qt places it.
    if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen()) {
        QRect frame = geometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

} // namespace Cartivo::App
