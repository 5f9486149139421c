#pragma once
// The Help menu's About box (103) and the File menu's Power System Info
// (270) and Network Status Detail (271) dialogs. Each shows the mirror's
// values as they are when it opens; the control ids are the widgets' object
// names, so tests and tools find "1081" or "3001".

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace Cartivo::App {

// One piece of an About address: its lines, drawn bold or not.
struct AddressPiece {
    QStringList lines;
    bool bold = false;
    bool operator==(const AddressPiece&) const = default;
};

// Splits an address text by its small mark-up: the two characters "\n"
// start a new line; "\b" starts a bold piece and "\b0" ends it (each piece
// is drawn below the previous one); every other character, "&" included,
// is shown as it is. Empty pieces are left out.
std::vector<AddressPiece> parseAddressMarkup(const QString& text);

// Draws an address's pieces in the dialog font, one below the other.
class AddressView : public QWidget {
    Q_OBJECT
public:
    explicit AddressView(const QString& text, QWidget* parent = nullptr);
    const std::vector<AddressPiece>& pieces() const noexcept { return m_pieces; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<AddressPiece> m_pieces;
};

// 1083: "Not Connected" when both firmware texts are "Not Connected", else
// the part number.
QString partNumberText(std::string_view powerModuleFirmware, std::string_view drawerFirmware,
                       std::string_view partNumber);
// 3001: "Unavailable" when negative, else the value and "%".
QString stateOfHealthText(std::int32_t value);
// 3000: "Unavailable" when negative, else the decimal value.
QString batteryCyclesText(std::int32_t value);
// A network exchange's time in local time as "%Y-%m-%d %I:%M:%S %p".
QString networkTimeText(std::int64_t secondsSince1970);

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* Caption = "Cartivo About";
    // `openLink` is given the web address when its link is activated.
    AboutDialog(std::function<void(const QString&)> openLink, QWidget* parent = nullptr);
};

class PowerSystemInfoDialog : public QDialog {
    Q_OBJECT
public:
    // `sendNow` runs when "Send Power Data Now" (1042) is pressed.
    PowerSystemInfoDialog(std::function<void()> sendNow, QWidget* parent = nullptr);
};

class NetworkStatusDialog : public QDialog {
    Q_OBJECT
public:
    explicit NetworkStatusDialog(QWidget* parent = nullptr);
};

} // namespace Cartivo::App
