/*
 * Builds and refreshes the normal view from constant layout tables: each row gets an icon, label,
 * value control and optional unit, all placed in dialog units and recorded in m_controls under
 * their control ids. refreshProvider is called for one provider at a time. It formats that
 * provider's rows through formatDisplayValue with one DisplayContext, then updates icons and bars,
 * and redraws the drawer panel for drawer-status or cart-configuration changes. updatePowerLabels
 * and applyDrawerEvent must run before refreshProvider for their providers, because the texts read
 * the unit labels, link state and fault list they set.
 */
#include "app/DetailWindow.h"

#include "app/ResourceIds.h"
#include "app/StatusDialog.h"
#include "app/ViewRules.h"
#include "app/ViewWidgets.h"
#include "common/state/Providers.h"

#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>

#include <array>
#include <string_view>

namespace Cartivo::App {

namespace {

// What a row's value control shows.
enum class ValueControl { Text, Bar, StatusLink, DrawerLink };

// One row of the view, positions in dialog units.
struct RowLayout {
    // Control ids, which are also the object names, of the row's icon, label and value; the icon
    // id also keys the row icon table that updateIcons walks.
    int icon;
    int label;
    std::string_view labelText;
    int value;
    ValueControl control;
    ProviderType provider; // None: the row has its own rule (network, drawer)
    int index;
    std::string_view unitText;
    int unit; // 0: the unit label has no id of its own
    // Top of the row's text line in dialog units; the bar rows draw one unit above it.
    int y;
};

constexpr int IconX = 12;
constexpr int LabelX = 30;
constexpr int LabelWidth = 86;
constexpr int ValueX = 118;
constexpr int ValueWidthWithUnit = 74;
constexpr int ValueWidth = 98;
constexpr int UnitX = 194;
constexpr int UnitWidth = 24;
constexpr int TextHeight = 10;
constexpr int BarHeight = 12;

using P = ProviderType;
// Rows in build and refresh order; refreshProvider walks every Power row here, so a new Power
// reading needs only a row. There are exactly two Bar rows, PL and CR, and each code path picks
// m_load for PL and m_charge for any other bar, so a third Bar row would overwrite m_charge.
constexpr std::array Rows{
    RowLayout{1020, 2013, "Cart Name", 2113, ValueControl::Text, P::Configuration, ConfigurationIndex::CartName, "", 0, 15},
    RowLayout{1006, 2000, "Time Remaining", 2100, ValueControl::Text, P::Power, PowerIndex::TR, "", 0, 47},
    RowLayout{1007, 2001, "Charge Remaining", 2101, ValueControl::Bar, P::Power, PowerIndex::CR, "", 0, 63},
    RowLayout{1008, 2002, "Load ", 2102, ValueControl::Bar, P::Power, PowerIndex::PL, "", 0, 79},
    RowLayout{1009, 2003, "Battery Voltage", 2103, ValueControl::Text, P::Power, PowerIndex::BV, "VDC", 0, 95},
    RowLayout{1010, 2004, "Input Voltage", 2104, ValueControl::Text, P::Power, PowerIndex::IV, "VAC", 0, 111},
    RowLayout{1011, 2005, "Charge Current", 2105, ValueControl::Text, P::Power, PowerIndex::CC, "DCA", 0, 127},
    RowLayout{1012, 2006, "Battery Current", 2106, ValueControl::Text, P::Power, PowerIndex::BC, "DCA", 0, 143},
    RowLayout{1013, 2007, "System Temperature", 2107, ValueControl::Text, P::Power, PowerIndex::ST, "\u00B0 C", 1041, 159},
    RowLayout{1016, 2008, "Battery Temperature", 2108, ValueControl::Text, P::Power, PowerIndex::BT, "\u00B0 C", 1043, 175},
    RowLayout{1019, 2012, "Network Status", 2112, ValueControl::Text, P::None, 0, "", 0, 208},
    RowLayout{1014, 2010, "Power Source", 2110, ValueControl::Text, P::Power, PowerIndex::PS, "", 0, 225},
    RowLayout{1015, 2011, "Battery", 2111, ValueControl::Text, P::Power, PowerIndex::BR, "", 0, 242},
    RowLayout{1017, 2009, "System Status", 2109, ValueControl::StatusLink, P::Power, PowerIndex::SS, "", 0, 259},
    RowLayout{1018, 1044, "Drawer", 1042, ValueControl::DrawerLink, P::None, 0, "", 0, 276},
};

// The texts the controls hold before the first fill.
struct InitialText {
    int control;
    std::string_view text;
};
// Applied at the end of build through setValueText, so only ids whose control casts to QLabel take
// their text; the two bars are not listed.
constexpr std::array InitialTexts{
    InitialText{2113, "Not Connected"}, InitialText{2100, "0 mins"},        InitialText{2103, "0.0"},
    InitialText{2104, "0.0"},           InitialText{2105, "0.0"},           InitialText{2106, "0.0"},
    InitialText{2107, "0.0"},           InitialText{2108, "0.0"},           InitialText{2112, "Unknown"},
    InitialText{2110, "Not Connected"}, InitialText{2111, "Not Connected"}, InitialText{2109, "Not Connected"},
    InitialText{1042, "Not connected"},
};

struct GroupLayout {
    int id;
    const char* title;
    int x, y, w, h;
};
// Each group encloses its rows: Power spans y 34 to 192 around rows 47 to 185 (175 plus
// TextHeight), Status spans 195 to 299 around rows 208 to 286. All three end at x 222 (6 plus
// 216).
constexpr std::array Groups{
    GroupLayout{1001, "Cart", 6, 3, 216, 28},
    GroupLayout{1002, "Power", 6, 34, 216, 158},
    GroupLayout{1003, "Status", 6, 195, 216, 104},
};

struct PanelLayout {
    int x, y, w, h;
};
// Starts at x 236, beyond the groups' right edge at 222, and ends at 383, inside WideWidth 390;
// with NarrowWidth 228 it falls outside the fixed size and is hidden anyway.
constexpr PanelLayout DrawerPanelRect{236, 8, 147, 228};

// The view's font is fixed to an 8-point face with a sans-serif style hint as fallback,
// independent of the application font, so the dialog-unit layout keeps its proportions.
QFont dialogFont()
{
    QFont font(QStringLiteral("Microsoft Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

QString idName(int control)
{
    return QString::number(control);
}

// The multiple-faults markup of the drawer line becomes a link showing its inner text.
bool unwrapLink(const std::string& text, QString& shown)
{
    constexpr std::string_view open = "<a>";
    constexpr std::string_view close = "</a>";
    // Needs at least 7 characters and both tags at the ends: "<a>3 faults</a>" shows "3 faults"
    // and returns true, "<a></a>" shows an empty link, and anything else is shown whole and
    // returns false.
    if (text.size() >= open.size() + close.size() && text.compare(0, open.size(), open) == 0 &&
        text.compare(text.size() - close.size(), close.size(), close) == 0) {
        shown = QString::fromStdString(text.substr(open.size(), text.size() - open.size() - close.size()));
        return true;
    }
    shown = QString::fromStdString(text);
    return false;
}

} // namespace

DetailWindow::DetailWindow(QWidget* parent) : QWidget(parent), m_units(dialogFont())
{
    setFont(dialogFont());
    // Re-measures the units from the font the widget resolved after setFont; the initializer's
    // measurement only gives m_units a value before the body runs.
    m_units = DialogUnits(font());
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    build();
    // The view starts wide with the panel shown, which also fixes its size before any provider is
    // read.
    setDrawerPanelShown(true);
}

DetailWindow::~DetailWindow() = default;

void DetailWindow::build()
{
    for (const GroupLayout& g : Groups) {
        auto* box = new QGroupBox(QString::fromLatin1(g.title), this);
        box->setObjectName(idName(g.id));
        // Every later lookup by id goes through m_controls, so each created control is inserted
        // under its id.
        box->setGeometry(m_units.rect(g.x, g.y, g.w, g.h));
        m_controls.insert(g.id, box);
    }

    for (const RowLayout& row : Rows) {
        auto* icon = new IconWidget(this);
        icon->setObjectName(idName(row.icon));
        // The 16-pixel icon is centred on its row's text line.
        icon->move(m_units.x(IconX), m_units.y(row.y) + (m_units.y(TextHeight) - icon->height()) / 2);
        if (const RowIcon* choice = findRowIcon(row.icon))
            icon->setResource(choice->first);
        m_controls.insert(row.icon, icon);

        auto* label = new QLabel(QString::fromUtf8(row.labelText.data(), static_cast<int>(row.labelText.size())), this);
        label->setObjectName(idName(row.label));
        label->setGeometry(m_units.rect(LabelX, row.y, LabelWidth, TextHeight));
        m_controls.insert(row.label, label);

        // A row with a unit ends its value at 118 plus 74, which is 192, just left of the unit at
        // 194; without one it runs 98 units to 216.
        const int valueWidth = row.unitText.empty() ? ValueWidth : ValueWidthWithUnit;
        QWidget* value = nullptr;
        // Every ValueControl case must assign value, because it is dereferenced right after the
        // switch.
        switch (row.control) {
        case ValueControl::Bar: {
            const auto& description = powerProvider().parameter(row.index).description();
            // The bar's range comes from the parameter's own minimum and maximum; the load bar
            // uses LoadColours and the charge bar ChargeColours.
            LevelScale scale{description.minimum(), description.maximum(),
                             row.index == PowerIndex::PL ? std::span<const ColourRow>(LoadColours)
                                                         : std::span<const ColourRow>(ChargeColours)};
            auto* bar = new LevelBar(scale, this);
            // The bar is BarHeight 12 tall from row.y minus 1, so it spans one unit above and
            // below the 10-unit text line.
            bar->setGeometry(m_units.rect(ValueX, row.y - 1, ValueWidth, BarHeight));
            (row.index == PowerIndex::PL ? m_load : m_charge) = bar;
            value = bar;
            break;
        }
        case ValueControl::StatusLink:
        case ValueControl::DrawerLink: {
            auto* link = new LinkLabel(this);
            link->setGeometry(m_units.rect(ValueX, row.y, valueWidth, TextHeight));
            if (row.control == ValueControl::StatusLink) {
                m_systemStatus = link;
                connect(link, &LinkLabel::activated, this, &DetailWindow::showSystemStatus);
            } else {
                m_drawerLine = link;
                connect(link, &LinkLabel::activated, this, &DetailWindow::showDrawerFaults);
            }
            value = link;
            break;
        }
        case ValueControl::Text: {
            auto* text = new ElidingLabel(this);
            text->setGeometry(m_units.rect(ValueX, row.y, valueWidth, TextHeight));
            value = text;
            break;
        }
        }
        value->setObjectName(idName(row.value));
        m_controls.insert(row.value, value);

        if (!row.unitText.empty()) {
            auto* unit = new QLabel(QString::fromUtf8(row.unitText.data(), static_cast<int>(row.unitText.size())), this);
            // Unit labels without an id get the "unit" plus value id name and stay out of
            // m_controls; only the two temperature units, 1041 and 1043, are inserted, which
            // updatePowerLabels relies on.
            unit->setObjectName(row.unit ? idName(row.unit) : QStringLiteral("unit") + idName(row.value));
            unit->setGeometry(m_units.rect(UnitX, row.y, UnitWidth, TextHeight));
            if (row.unit)
                m_controls.insert(row.unit, unit);
        }
    }
    for (const InitialText& initial : InitialTexts)
        setValueText(initial.control, std::string(initial.text));

    m_drawerPanel = new DrawerPanel(this);
    m_drawerPanel->setObjectName(idName(1199));
    m_drawerPanel->setGeometry(m_units.rect(DrawerPanelRect.x, DrawerPanelRect.y, DrawerPanelRect.w, DrawerPanelRect.h));
    // The panel is reachable by its id 1199 like every other control.
    m_controls.insert(1199, m_drawerPanel);
}

QList<QPair<int, QString>> DetailWindow::shownTexts() const
{
    QList<QPair<int, QString>> texts;
    for (const RowLayout& row : Rows) {
        // Bars are tested before QLabel; a value control that is neither adds no entry, so the
        // list can be shorter than the row table.
        QWidget* widget = m_controls.value(row.value);
        if (auto* bar = qobject_cast<LevelBar*>(widget))
            texts.append({row.value, bar->text()});
        else if (auto* label = qobject_cast<QLabel*>(widget))
            texts.append({row.value, label->text()});
    }
    return texts;
}

DisplayContext DetailWindow::displayContext() const
{
    // Built fresh from the current flags and the Power and CartConfiguration values on every call,
    // so texts always follow the latest service and unit settings.
    DisplayContext context;
    context.serviceOpen = m_serviceOpen;
    context.cs = powerProvider().parameter(PowerIndex::CS).value().asInt32();
    context.fahrenheit = m_fahrenheit;
    context.powerModuleType = cartConfigurationProvider().parameter(CartConfigurationIndex::PowerModuleType).value().text();
    return context;
}

void DetailWindow::setValueText(int control, const std::string& text)
{
    QWidget* widget = m_controls.value(control);
    // An id without a control, or one that is not a QLabel, is ignored silently.
    if (auto* label = qobject_cast<QLabel*>(widget))
        label->setText(QString::fromStdString(text));
}

void DetailWindow::setDrawerLine(const std::string& text)
{
    QString shown;
    const bool link = unwrapLink(text, shown);
    // The text and its clickable state are always set together, so a line that loses its markup
    // also stops being a link.
    m_drawerLine->setText(shown);
    m_drawerLine->setLink(link);
}

void DetailWindow::updatePowerLabels()
{
    const QString unit = QString::fromStdString(temperatureUnitText(m_fahrenheit));
    for (int id : {1041, 1043})
        if (auto* label = qobject_cast<QLabel*>(m_controls.value(id)))
            label->setText(unit);
    // The link is clickable only for system status 3, the same code showSystemStatus requires and
    // the one shown as "Multiple Faults".
    m_systemStatus->setLink(powerProvider().parameter(PowerIndex::SS).value().asUShort() == 3);
}

void DetailWindow::applyDrawerEvent()
{
    // A drawer event counts as seeing the controller even if no DrawerType named one.
    m_drawerSeen = true;
    m_faults.applyEvent(drawerEventProvider().parameter(DrawerEventIndex::EventCode).value().asInt32());
}

void DetailWindow::refreshProvider(ProviderType type)
{
    // One context serves every row of this refresh, so all texts agree on the service and module
    // state.
    const DisplayContext context = displayContext();
    switch (type) {
    case ProviderType::CartConfiguration: {
        const StateProvider& cart = cartConfigurationProvider();
        // Once set, the flag stays true; a later DrawerType that names no controller does not
        // clear it.
        m_drawerSeen = m_drawerSeen || namesDrawerController(cart.parameter(CartConfigurationIndex::DrawerType).value().text());
        setDrawerLine(drawerLineForConfiguration(cart.parameter(CartConfigurationIndex::DrawerConfig).value().text(), m_faults,
                                                 m_drawerSeen));
        break;
    }
    case ProviderType::Configuration:
        setValueText(2113, formatDisplayValue(configurationProvider(), ConfigurationIndex::CartName, context, DisplayForm::Long));
        break;
    case ProviderType::NetworkStatus:
        setValueText(2112, std::string(networkLineText(networkStatusProvider())));
        break;
    case ProviderType::Power: {
        const StateProvider& power = powerProvider();
        // Only rows tagged with the Power provider are written; the network and drawer rows have
        // their own cases.
        for (const RowLayout& row : Rows) {
            if (row.provider != ProviderType::Power)
                continue;
            const std::string text = formatDisplayValue(power, row.index, context, DisplayForm::Long);
            // A bar takes both the raw integer reading for its level and the long text it shows.
            if (row.control == ValueControl::Bar)
                (row.index == PowerIndex::PL ? m_load : m_charge)
                    ->setValue(power.parameter(row.index).value().asInt32(), QString::fromStdString(text));
            else
                setValueText(row.value, text);
        }
        break;
    }
    case ProviderType::DrawerEvent:
        setDrawerLine(m_faults.lineText());
        break;
    case ProviderType::DrawerStatus6:
    case ProviderType::DrawerStatus15:
    // Drawer status changes only touch the drawer panel below; None changes no text.
    case ProviderType::None:
        break;
    }
    updateIcons();
    // Both bars are created in build, so these pointers are set for the window's whole life.
    m_charge->update();
    m_load->update();
    // CartConfiguration is included because DrawerType selects which drawer model the panel
    // composes.
    if (type == ProviderType::DrawerStatus6 || type == ProviderType::DrawerStatus15 || type == ProviderType::CartConfiguration)
        updateDrawerPanel();
}

void DetailWindow::updateIcons()
{
    // One icon state, from the Power values and the service flag, drives every row icon in the
    // table.
    const IconState state = iconStateOf(powerProvider(), m_serviceOpen);
    for (const RowIcon& icon : rowIconTable())
        if (auto* widget = qobject_cast<IconWidget*>(m_controls.value(icon.control)))
            widget->setResource(chooseRowIcon(icon, state));
}

void DetailWindow::updateDrawerPanel()
{
    const std::string_view type = cartConfigurationProvider().parameter(CartConfigurationIndex::DrawerType).value().text();
    switch (drawerModelOf(type)) {
    case DrawerModel::SixDrawer:
        m_drawerPanel->setSteps(composeSixDrawer(drawerStatus6Provider()));
        break;
    case DrawerModel::FifteenDrawer:
        m_drawerPanel->setSteps(composeFifteenDrawer(drawerStatus15Provider()));
        break;
    case DrawerModel::None:
        // A DrawerType that names no known model empties the panel instead of leaving old steps.
        m_drawerPanel->setSteps({});
        break;
    }
}

bool DetailWindow::wantsDrawerPanel() const
{
    return drawerModelOf(cartConfigurationProvider().parameter(CartConfigurationIndex::DrawerType).value().text()) !=
           DrawerModel::None;
}

void DetailWindow::setDrawerPanelShown(bool shown)
{
    m_drawerPanelShown = shown;
    m_drawerPanel->setVisible(shown);
    // With the default base units 6 and 13, the wide size is x(390) = (2340+2)/4 = 585 by y(304) =
    // (3952+4)/8 = 494 pixels, and the narrow width is x(228) = 342.
    setFixedSize(m_units.size(shown ? WideWidth : NarrowWidth, Height));
}

void DetailWindow::showSystemStatus()
{
    // Status is read again on click, so a link left over from an earlier status does nothing
    // unless SS is still 3.
    const int status = powerProvider().parameter(PowerIndex::SS).value().asUShort();
    if (status != 3)
        return;
    // Runs modally with the help handler, so help topics from the dialog go through the
    // application.
    CartivoStatusDialog dialog(status, m_help, this);
    dialog.exec();
}

void DetailWindow::showDrawerFaults()
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Drawer Faults"), QString::fromStdString(m_faults.messageText()),
                    QMessageBox::Ok, this);
    // A fixed object name, in the same way every control is named by its id.
    box.setObjectName(QStringLiteral("drawerFaultsBox"));
    box.exec();
}

} // namespace Cartivo::App
