/*
 * Builds the About, Power System Info and Network Status Detail dialogs from the
 * cart-configuration, settings and network-status providers, reading every value once in the
 * constructor, so an open dialog does not change as the service updates. Value fields are
 * selectable plain-text labels whose object names are their control ids, each placed by addRow on
 * the next free grid row. About addresses go through parseAddressMarkup into AddressView, which
 * measures and paints its pieces itself. The web link and the send button only forward to
 * callbacks the caller supplies, and do nothing when those are empty.
 */
#include "app/SideDialogs.h"

#include "app/ViewWidgets.h"
#include "common/log/ProgramVersion.h"
#include "common/settings/Settings.h"
#include "common/state/Providers.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>
#include <ctime>

namespace Cartivo::App {

namespace {

// Compared with both firmware texts by partNumberText, and shown as the part number when both
// match it.
constexpr std::string_view NotConnected = "Not Connected";

// Converts by the view's explicit length, so the text need not be null-terminated; the length is
// narrowed to int.
QString qtext(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

QString cartText(int index)
{
    return qtext(cartConfigurationProvider().parameter(index).value().text());
}

std::int32_t cartNumber(int index)
{
    return cartConfigurationProvider().parameter(index).value().asInt32();
}

// Reads the application settings (configParameter), not the cart configuration that cartText and
// cartNumber read.
QString settingText(int index)
{
    return qtext(configParameter(index).value().text());
}

// A caption and a value field named by its control id, on one grid row.
QLabel* addRow(QGridLayout* grid, QWidget* owner, const QString& caption, int id, const QString& value = {})
{
    // rowCount places each call below everything already in the grid, including rows added
    // directly, as NetworkStatusDialog does with its header and table.
    const int row = grid->rowCount();
    grid->addWidget(new QLabel(caption, owner), row, 0);
    auto* field = new QLabel(value, owner);
    // The control id becomes the object name as decimal text, e.g. 3001 becomes "3001".
    field->setObjectName(QString::number(id));
    // Plain text, so a provider value containing "<" is shown as it is and never rendered as rich
    // text.
    field->setTextFormat(Qt::PlainText);
    field->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(field, row, 1);
    return field;
}

// Ok and Cancel both just close the dialog; they differ only in the result code, accepted or
// rejected.
QDialogButtonBox* closeButtons(QDialog* dialog, QDialogButtonBox::StandardButtons which)
{
    auto* buttons = new QDialogButtonBox(which, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

// Network Status Detail rows: label, status control, time control, the
// provider's Bool and Time indexes.
struct NetworkRow {
    const char* label;
    int statusId;
    int timeId;
    int status;
    int time;
};

namespace N = NetworkStatusIndex;
// The array order is the display order; the status ids are not in that order (Wifi Location,
// listed fifth, has 3004).
constexpr std::array<NetworkRow, 6> NetworkRows{{
    {"Config", 3005, 3014, N::NetworkStatusConfig, N::NetworkStatusConfigTimestamp},
    {"Power", 3006, 3015, N::NetworkStatusPower, N::NetworkStatusPowerTimestamp},
    {"Pins", 3007, 3016, N::NetworkStatusPins, N::NetworkStatusPinsTimestamp},
    {"Drawer Events", 3008, 3017, N::NetworkStatusDrawerEvent, N::NetworkStatusDrawerEventTimestamp},
    {"Wifi Location", 3004, 3018, N::NetworkStatusWifiSamples, N::NetworkStatusWifiSamplesTimestamp},
    {"Battery Health", 3009, 3019, N::NetworkStatusBatteryHealth, N::NetworkStatusBatteryHealthTimestamp},
}};

} // namespace

// Example: the text A\nB\bC\b0D gives three pieces: {"A","B"} not bold, {"C"} bold, {"D"} not
// bold. A trailing "\n" leaves an empty last line in its piece.
std::vector<AddressPiece> parseAddressMarkup(const QString& text)
{
    std::vector<AddressPiece> pieces;
    AddressPiece current;
    QString line;
    // Keeps the pending line unless both it and the piece are still empty, so a mark at the start
    // or two marks in a row add no piece. The next piece's boldness comes from the mark that ended
    // this one.
    const auto endPiece = [&](bool nextBold) {
        if (!line.isEmpty() || !current.lines.isEmpty())
            current.lines.append(line);
        if (!current.lines.isEmpty())
            pieces.push_back(current);
        current = AddressPiece{{}, nextBold};
        line.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A backslash as the last character, or before anything but n or b, is kept as a literal
        // character.
        if (text[i] == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar next = text[i + 1];
            if (next == QLatin1Char('n')) {
                current.lines.append(line);
                line.clear();
                ++i;
                continue;
            }
            if (next == QLatin1Char('b')) {
                // Only a '0' directly after "\b" ends bold; a plain "\b" inside a bold piece
                // starts another bold piece.
                const bool ends = i + 2 < text.size() && text[i + 2] == QLatin1Char('0');
                endPiece(!ends);
                // Skips the mark's remaining characters; the loop's ++i then moves past the last
                // of them.
                i += ends ? 2 : 1;
                continue;
            }
        }
        line.append(text[i]);
    }
    endPiece(false);
    return pieces;
}

// Parsed once here; with the fixed vertical policy the layout gives the widget exactly its
// sizeHint height.
AddressView::AddressView(const QString& text, QWidget* parent) : QWidget(parent), m_pieces(parseAddressMarkup(text))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Takes the widest line and the sum of the line spacings, each piece measured in its own font. The
// extra 4 pixels of width cover the 2-pixel inset used in paintEvent on both sides. Two lines with
// a spacing of 16 give a height of 34.
QSize AddressView::sizeHint() const
{
    QFont boldFont = font();
    boldFont.setBold(true);
    int width = 0, height = 0;
    for (const AddressPiece& piece : m_pieces) {
        const QFontMetrics metrics(piece.bold ? boldFont : font());
        for (const QString& line : piece.lines) {
            width = std::max(width, metrics.horizontalAdvance(line));
            height += metrics.lineSpacing();
        }
    }
    return {width + 4, height + 2};
}

void AddressView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The pen comes from the palette, so the text follows the widget's colour scheme.
    painter.setPen(palette().color(QPalette::WindowText));
    QFont boldFont = font();
    boldFont.setBold(true);
    // y is the top of the current line; the text is drawn at its baseline, y plus the ascent.
    int y = 0;
    for (const AddressPiece& piece : m_pieces) {
        painter.setFont(piece.bold ? boldFont : font());
        const QFontMetrics metrics(painter.font());
        for (const QString& line : piece.lines) {
            painter.drawText(QPoint(2, y + metrics.ascent()), line); // drawn as is: no mnemonic for "&"
            y += metrics.lineSpacing();
        }
    }
}

QString partNumberText(std::string_view powerModuleFirmware, std::string_view drawerFirmware,
                       std::string_view partNumber)
{
    // Both firmwares must be disconnected; when only one is, the part number is still shown.
    if (powerModuleFirmware == NotConnected && drawerFirmware == NotConnected)
        return qtext(NotConnected);
    return qtext(partNumber);
}

QString stateOfHealthText(std::int32_t value)
{
    // -1 shows "Unavailable", 0 shows "0%", and 87 shows "87%".
    return value < 0 ? QStringLiteral("Unavailable") : QString::number(value) + QLatin1Char('%');
}

QString batteryCyclesText(std::int32_t value)
{
    return value < 0 ? QStringLiteral("Unavailable") : QString::number(value);
}

QString networkTimeText(std::int64_t secondsSince1970)
{
    ::tzset(); // follow TZ as it is now
    const std::time_t time = static_cast<std::time_t>(secondsSince1970);
    std::tm local{};
    char buffer[64] = {};
    // Returns an empty string when the time cannot be converted or formats to nothing. The 12-hour
    // clock comes with an AM/PM marker.
    if (::localtime_r(&time, &local) == nullptr || std::strftime(buffer, sizeof buffer, "%Y-%m-%d %I:%M:%S %p", &local) == 0)
        return {};
    // strftime writes in the locale's encoding (the %p names), hence fromLocal8Bit.
    return QString::fromLocal8Bit(buffer);
}

AboutDialog::AboutDialog(std::function<void(const QString&)> openLink, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("103"));
    setWindowTitle(QString::fromLatin1(Caption));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    addRow(grid, this, QStringLiteral("Version:"), 1081, QString::fromLatin1(Build::kProgramVersion));
    const auto& cart = cartConfigurationProvider();
    const auto pm = cart.parameter(CartConfigurationIndex::PowerModuleFirmwareVersion).value().text();
    const auto drawer = cart.parameter(CartConfigurationIndex::DrawerFirmwareId).value().text();
    addRow(grid, this, QStringLiteral("PM Firmware:"), 1082, qtext(pm));
    addRow(grid, this, QStringLiteral("Part Number:"), 1083,
           partNumberText(pm, drawer, configParameter(ConfigIndex::PartNumber).value().text()));
    addRow(grid, this, QStringLiteral("Drawer Firmware:"), 1084, qtext(drawer));
    layout->addLayout(grid);

    // Each of the two address settings becomes its own AddressView below the grid, main (1090)
    // first and then EU (1092).
    for (const auto& [id, index] : {std::pair{1090, int(ConfigIndex::AddressMain)}, std::pair{1092, int(ConfigIndex::AddressEU)}}) {
        auto* address = new AddressView(settingText(index), this);
        address->setObjectName(QString::number(id));
        layout->addWidget(address);
    }
    auto* web = new LinkLabel(this);
    web->setObjectName(QStringLiteral("1131"));
    web->setText(settingText(ConfigIndex::AddressWeb));
    web->setTextFormat(Qt::PlainText);
    // The label looks like a link only when the setting has text.
    web->setLink(!web->text().isEmpty());
    // The current label text is passed on when the link is activated; without an openLink
    // callback, activation does nothing.
    connect(web, &LinkLabel::activated, this, [web, openLink] {
        if (openLink)
            openLink(web->text());
    });
    layout->addWidget(web);
    layout->addWidget(closeButtons(this, QDialogButtonBox::Ok | QDialogButtonBox::Cancel));
}

PowerSystemInfoDialog::PowerSystemInfoDialog(std::function<void()> sendNow, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("270"));
    setWindowTitle(QStringLiteral("Power System Info"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    namespace C = CartConfigurationIndex;
    addRow(grid, this, QStringLiteral("Battery Model:"), 3003, cartText(C::BatteryModel));
    addRow(grid, this, QStringLiteral("Power Module Serial #:"), 3002, cartText(C::PowerModuleSerialNumber));
    // Negative readings from the cart show as "Unavailable" (see stateOfHealthText and
    // batteryCyclesText).
    addRow(grid, this, QStringLiteral("Battery State of Health:"), 3001, stateOfHealthText(cartNumber(C::BatteryStateOfHealth)));
    addRow(grid, this, QStringLiteral("Battery Cycles:"), 3000, batteryCyclesText(cartNumber(C::BatteryCycles)));
    layout->addLayout(grid);
    auto* send = new QPushButton(QStringLiteral("Send Power Data Now"), this);
    send->setObjectName(QStringLiteral("1042"));
    send->setEnabled(true);
    // Not auto-default, so pressing Enter while this button has focus does not send power data.
    send->setAutoDefault(false);
    // The dialog stays open after a send; with an empty sendNow, the click does nothing.
    connect(send, &QPushButton::clicked, this, [sendNow] {
        if (sendNow)
            sendNow();
    });
    layout->addWidget(send, 0, Qt::AlignLeft);
    layout->addWidget(closeButtons(this, QDialogButtonBox::Ok | QDialogButtonBox::Cancel));
}

NetworkStatusDialog::NetworkStatusDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("271"));
    setWindowTitle(QStringLiteral("Network Status Detail"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    // Header row 0; column 0 stays empty above the row names.
    grid->addWidget(new QLabel(QStringLiteral("Status"), this), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Last exchange"), this), 0, 2);
    const StateProvider& network = networkStatusProvider();
    // Read once: when networking is off, every row shows "Disabled" and leaves its time empty.
    const bool enabled = network.parameter(NetworkStatusIndex::NetworkEnabled).value().asInt32() != 0;
    for (const NetworkRow& row : NetworkRows) {
        const int at = grid->rowCount();
        grid->addWidget(new QLabel(QString::fromLatin1(row.label), this), at, 0);
        auto* status = new QLabel(this);
        auto* time = new QLabel(this);
        status->setObjectName(QString::number(row.statusId));
        time->setObjectName(QString::number(row.timeId));
        if (!enabled) {
            status->setText(QStringLiteral("Disabled"));
        } else if (const std::int64_t stamp = network.parameter(row.time).value().asTime(); stamp != 0) {
            status->setText(network.parameter(row.status).value().asInt32() != 0 ? QStringLiteral("Good")
                                                                                 : QStringLiteral("Down"));
            time->setText(networkTimeText(stamp));
        }
        grid->addWidget(status, at, 1);
        grid->addWidget(time, at, 2);
    }
    // Drawer events and battery health results the cloud has not taken yet
    // (kept on the cart until it does).
    addRow(grid, this, QStringLiteral("Events waiting"), 3020,
           QString::number(network.parameter(NetworkStatusIndex::NetworkEventsWaiting).value().asInt32()));
    layout->addLayout(grid);
    layout->addWidget(closeButtons(this, QDialogButtonBox::Ok | QDialogButtonBox::Cancel));
}

} // namespace Cartivo::App
