/*
 * Parses and applies the style language of the mark-up. StyleSheet::add splits text into selector
 * blocks and stores each block's declarations under its lower-cased selector, and builtIn() builds
 * the built-in sheet once. parseColour, parseLength and parseFontSize turn single values into
 * colours, pixels or points, returning nullopt on any bad value so the caller keeps its earlier
 * setting. applyDeclarations folds text properties into a TextStyle and applyBoxDeclarations folds
 * box properties into a BoxStyle, both in declaration order. contrastRatio and readableColour move
 * a text colour until it reads against a background.
 */
#include "app/html/HtmlStyle.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace Cartivo::App::Html {

namespace {

// Characters are cast to unsigned char before std::isspace, because passing a negative char is
// undefined behaviour.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Selectors here are lower-cased by StyleSheet::add as it stores them, and builtIn() parses this
// text only once.
constexpr std::string_view BuiltInSheet = R"(
body { font-size: 10pt; color: black; font-family: Verdana; }
p { font-size: 10pt; color: black; font-family: Verdana; font-weight: bold; }
h1 { font-size: 14pt; color: black; font-family: Verdana; font-weight: bold; }
h2 { font-size: 13pt; color: #ff9900; font-family: Verdana; font-weight: bold; }
h3 { font-size: 12pt; color: #ff9900; font-family: Arial; font-weight: bold; }
h4 { font-size: 10pt; color: black; font-family: Verdana; font-weight: bold; }
h5 { font-size: 9pt; color: #ff9900; font-family: Verdana; font-weight: bold; }
h6 { font-size: 65%; color: #626262; font-family: Verdana; font-weight: normal; }
pre { font-size: 9pt; font-family: "Courier"; background-color: #fbedbb; }
code { color: #990000; font-family: Arial; }
a:link { text-decoration: underline; color: blue; }
a:hover { text-decoration: underline; color: blue; }
sub { font-size: 65%; vertical-align: bottom; }
sup { font-size: 65%; vertical-align: top; }
big { font-size: 125%; }
small { font-size: 75%; }
.cpp-comment { color: green; font-style: italic; }
)";

// Maps a system colour name to a palette group and role. parseColour checks these names before the
// CSS colour names, so for any name in this table the colour comes from the palette.
struct SystemColour {
    std::string_view name;
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
};
constexpr std::array<SystemColour, 28> SystemColours{{
    {"activeborder", QPalette::Active, QPalette::Window},
    {"activecaption", QPalette::Active, QPalette::Highlight},
    {"appworkspace", QPalette::Active, QPalette::Dark},
    {"background", QPalette::Active, QPalette::Window},
    {"buttonface", QPalette::Active, QPalette::Button},
    {"buttonhighlight", QPalette::Active, QPalette::Light},
    {"buttonshadow", QPalette::Active, QPalette::Mid},
    {"buttontext", QPalette::Active, QPalette::ButtonText},
    {"captiontext", QPalette::Active, QPalette::HighlightedText},
    {"graytext", QPalette::Disabled, QPalette::Text},
    {"highlight", QPalette::Active, QPalette::Highlight},
    {"highlighttext", QPalette::Active, QPalette::HighlightedText},
    {"inactiveborder", QPalette::Inactive, QPalette::Window},
    {"inactivecaption", QPalette::Inactive, QPalette::Highlight},
    {"inactivecaptiontext", QPalette::Inactive, QPalette::HighlightedText},
    {"infobackground", QPalette::Active, QPalette::ToolTipBase},
    {"infotext", QPalette::Active, QPalette::ToolTipText},
    {"menu", QPalette::Active, QPalette::Window},
    {"menutext", QPalette::Active, QPalette::WindowText},
    {"scrollbar", QPalette::Active, QPalette::Mid},
    {"threeddarkshadow", QPalette::Active, QPalette::Shadow},
    {"threedface", QPalette::Active, QPalette::Button},
    {"threedhighlight", QPalette::Active, QPalette::Light},
    {"threedlightshadow", QPalette::Active, QPalette::Midlight},
    {"threedshadow", QPalette::Active, QPalette::Dark},
    {"window", QPalette::Active, QPalette::Base},
    {"windowframe", QPalette::Active, QPalette::Shadow},
    {"windowtext", QPalette::Active, QPalette::Text},
}};

// Accepts a plain decimal number, with an optional sign and exponent, and nothing after it. Any x,
// X, n or N rejects the text, which keeps out the hexadecimal floats, "inf" and "nan" that strtod
// would accept. For example "12.5" gives 12.5 and "1e3" gives 1000, while "0x10" and "12px" give
// nullopt.
std::optional<double> number(std::string_view text)
{
    text = trim(text);
    if (text.empty())
        return std::nullopt;
    // std::from_chars for double is not in every library this builds with: strtod on a copy.
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // A trailing character that strtod did not consume leaves end short of the copy's end, so
    // "12px" fails here.
    if (end != copy.c_str() + copy.size() || copy.find_first_of("xXnN") != std::string::npos)
        return std::nullopt;
    return value;
}

// The sizes, in points, of the bare font sizes 1 to 7, indexed by the size minus one.
constexpr std::array<double, 7> BareFontSizes{8, 10, 12, 14, 18, 24, 36};

} // namespace

// Splits on every ';' and then at the first ':' of each piece, so "a:b:c" gives the value "b:c".
// Pieces without a colon or with an empty name are dropped. Repeated names are kept in order, and
// since the apply functions walk the list in order, the last valid value wins. For example `color:
// red; ; font-family: "Courier"` yields (color, red) and (font-family, Courier).
Declarations parseDeclarations(std::string_view text)
{
    Declarations out;
    while (!text.empty()) {
        const std::size_t end = text.find(';');
        const std::string_view item = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::size_t colon = item.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view name = trim(item.substr(0, colon));
        std::string_view value = trim(item.substr(colon + 1));
        // The quotes are removed only when the same quote character both opens and closes the
        // value.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (!name.empty())
            out.push_back({lower(name), std::string(value)});
    }
    return out;
}

const StyleSheet& StyleSheet::builtIn()
{
    // A function-local static is initialised exactly once, even when threads race on the first
    // call.
    static const StyleSheet sheet = [] {
        StyleSheet s;
        s.add(BuiltInSheet);
        return s;
    }();
    return sheet;
}

// Each block is the text before '{' as its selector and the text up to the next '}' as its body.
// If a '}' is missing, the rest of the text is the body and parsing stops. Text after the last
// block that holds no '{' is ignored, and a block with an empty selector is discarded.
void StyleSheet::add(std::string_view text)
{
    while (!text.empty()) {
        const std::size_t open = text.find('{');
        if (open == std::string_view::npos)
            return;
        const std::size_t close = text.find('}', open);
        const std::string selector = lower(trim(text.substr(0, open)));
        const std::string_view body = text.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
        if (!selector.empty()) {
            // operator[] creates the selector's list on first use. Later blocks for the same
            // selector append to it, so their declarations apply after the earlier ones.
            Declarations& rules = m_rules[selector];
            for (Declaration& d : parseDeclarations(body))
                rules.push_back(std::move(d));
        }
        if (close == std::string_view::npos)
            return;
        text = text.substr(close + 1);
    }
}

// The transparent comparator std::less<> lets a string_view be looked up without building a
// string. Keys are stored in lower case and nothing is lowered here, so the caller must pass a
// lower-case selector.
const Declarations* StyleSheet::find(std::string_view selector) const
{
    const auto it = m_rules.find(selector);
    return it == m_rules.end() ? nullptr : &it->second;
}

std::optional<QColor> parseColour(std::string_view text, const QPalette& palette)
{
    text = trim(text);
    if (text.empty())
        return std::nullopt;
    if (text.front() == '#') {
        // Only the six-digit form is accepted, so "#abc" gives nullopt.
        if (text.size() != 7 || !std::all_of(text.begin() + 1, text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
            return std::nullopt;
        return QColor(QString::fromLatin1(text.data(), static_cast<int>(text.size())));
    }
    // The number is read as 0x00BBGGRR, so red comes from the lowest byte and bits above the third
    // byte are dropped. For example "255" gives (255, 0, 0) and "0x00FF00" gives (0, 255, 0).
    // std::from_chars takes no sign and no prefix, and a text of just "0x" fails on its 'x'.
    if (std::isdigit(static_cast<unsigned char>(text.front()))) {
        unsigned long value = 0;
        const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        const std::string_view digits = hex ? text.substr(2) : text;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
        if (error != std::errc() || end != digits.data() + digits.size())
            return std::nullopt;
        return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF), static_cast<int>((value >> 16) & 0xFF));
    }
    const std::string name = lower(text);
    for (const SystemColour& system : SystemColours)
        if (system.name == name)
            return palette.color(system.group, system.role);
    const QString qname = QString::fromStdString(name);
    // Requiring only letters limits QColor to plain colour names, so none of the other forms it
    // parses gets through here.
    if (QColor::isValidColorName(qname) && std::all_of(name.begin(), name.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
        return QColor::fromString(qname);
    return std::nullopt;
}

// A trailing '%' is a share of base.reference. A leading sign adds a plain number to the
// reference, so with a reference of 10 "+2" gives 12, while "-3px" gives nullopt. Otherwise the
// last two letters are a unit: with the defaults "2em" gives 24, "12pt" gives 16 at 96 dpi, and
// "3mm" gives about 11.3. A bare number is taken as pixels.
std::optional<double> parseLength(std::string_view text, const LengthBase& base)
{
    text = trim(text);
    if (text.empty())
        return std::nullopt;
    if (text.back() == '%') {
        const auto share = number(text.substr(0, text.size() - 1));
        return share ? std::optional<double>(base.reference * *share / 100.0) : std::nullopt;
    }
    if (text.front() == '+' || text.front() == '-') {
        const auto delta = number(text);
        return delta ? std::optional<double>(base.reference + *delta) : std::nullopt;
    }
    // The size test above 2 leaves a text of only "px" to number(), which rejects it.
    if (text.size() > 2 && std::isalpha(static_cast<unsigned char>(text.back()))) {
        const std::string unit = lower(text.substr(text.size() - 2));
        const auto value = number(text.substr(0, text.size() - 2));
        if (!value)
            return std::nullopt;
        if (unit == "px")
            return *value;
        if (unit == "ex")
            return *value * base.xHeight;
        if (unit == "em")
            return *value * base.fontHeight;
        if (unit == "in")
            return *value * base.dpi;
        if (unit == "cm")
            return *value * base.dpi / 2.54;
        if (unit == "mm")
            return *value * base.dpi / 25.4;
        if (unit == "pt")
            return *value * base.dpi / 72.0;
        if (unit == "pc")
            return *value * base.dpi / 6.0;
        return std::nullopt;
    }
    return number(text);
}

// An unsigned bare number is either a table size or pixels. "3" gives 12 points, while "16" at 96
// dpi gives 16 * 72 / 96 = 12 points, and so does "3.5", which is not a whole number and is read
// as pixels. Anything else is measured in points against the parent: with a parent of 10, "150%"
// gives 15, "+2" gives 12, "1em" gives 10 and "-20" gives nullopt.
std::optional<double> parseFontSize(std::string_view text, double parentPoints, double dpi)
{
    text = trim(text);
    if (text.empty())
        return std::nullopt;
    // number() accepts "+2", so the sign check is what sends relative sizes on to parseLength.
    if (const auto bare = number(text); bare && text.front() != '+' && text.front() != '-') {
        if (*bare >= 1 && *bare <= 7 && *bare == static_cast<int>(*bare))
            return BareFontSizes[static_cast<std::size_t>(*bare) - 1];
        return *bare > 0 ? std::optional<double>(*bare * 72.0 / dpi) : std::nullopt;
    }
    // Measured in points: shares and "+n" refer to the parent's size, units
    // convert at 72 points an inch; pixels through the device's resolution.
    std::optional<double> points;
    if (text.size() > 2 && lower(text.substr(text.size() - 2)) == "px") {
        if (const auto pixels = number(text.substr(0, text.size() - 2)))
            points = *pixels * 72.0 / dpi;
    } else {
        // A dpi of 72 in this base makes "in", "pt" and the other absolute units come out in
        // points, not pixels: "1in" gives 72 and "12pt" gives 12.
        points = parseLength(text, LengthBase{parentPoints, parentPoints, parentPoints / 2, 72.0});
    }
    if (!points || *points <= 0)
        return std::nullopt;
    return points;
}

QFont TextStyle::font() const
{
    QFont f(family);
    f.setStyleHint(QFont::SansSerif);
    // The size is raised to at least 1, because QFont does not accept a point size of zero or
    // below.
    f.setPointSizeF(std::max(1.0, points));
    f.setBold(bold);
    f.setItalic(italic);
    f.setUnderline(underline);
    f.setStrikeOut(strike);
    f.setOverline(overline);
    return f;
}

// Keywords are compared against the lower-cased value. The original text is kept for the font
// family and for parseColour, so a family keeps its case. font-size is taken relative to
// style.points as it stands, so the style must already hold the inherited size when this runs.
void applyDeclarations(TextStyle& style, const Declarations& declarations, const QPalette& palette, double dpi)
{
    for (const Declaration& d : declarations) {
        const std::string value = lower(d.value);
        if (d.name == "font-size") {
            if (auto points = parseFontSize(d.value, style.points, dpi))
                style.points = *points;
        } else if (d.name == "font-family") {
            style.family = QString::fromStdString(d.value);
        } else if (d.name == "font-style") {
            // The whole value is compared as one keyword, and any other value, "normal" among
            // them, clears italic.
            style.italic = value == "italic" || value == "oblique";
        } else if (d.name == "font-weight") {
            const auto weight = number(value);
            // A numeric weight of 600 or more counts as bold, so "700" sets bold and "400" or
            // "normal" clears it.
            style.bold = value == "bold" || value == "bolder" || (weight && *weight >= 600);
        } else if (d.name == "color") {
            if (auto colour = parseColour(d.value, palette))
                style.colour = *colour;
        } else if (d.name == "background-color") {
            if (value == "transparent")
                style.background.reset();
            else if (auto colour = parseColour(d.value, palette))
                style.background = *colour;
        } else if (d.name == "text-decoration") {
            // Each of the three flags is set from the whole value, so "none" clears all of them.
            style.underline = value == "underline";
            style.strike = value == "line-through";
            style.overline = value == "overline";
        } else if (d.name == "vertical-align") {
            if (value == "top" || value == "super")
                style.vertical = VerticalAlign::Top;
            else if (value == "bottom" || value == "sub")
                style.vertical = VerticalAlign::Bottom;
            else if (value == "middle" || value == "vcenter")
                style.vertical = VerticalAlign::Middle;
            else if (value == "baseline")
                style.vertical = VerticalAlign::Baseline;
        } else if (d.name == "text-transform") {
            style.transform = value == "none" ? QString() : QString::fromStdString(value);
        }
        // text-align, border-*, margin and padding shape boxes: applyBoxDeclarations.
    }
}

namespace {

// Margins, padding and lines wider than any screen are taken as that wide,
// so that sums of them stay far from overflowing.
constexpr double MaxBoxLength = 4096;

// Rounds to the nearest whole pixel after capping, so 5000.4 becomes 4096 and 2.5 becomes 3.
// Callers reject negative lengths before calling.
int boxLength(double pixels)
{
    return static_cast<int>(std::lround(std::min(pixels, MaxBoxLength)));
}

// Pieces are separated by single spaces, and the empty pieces between repeated spaces are skipped.
// One bad or negative piece rejects the whole value. The loop may collect a fifth side, which then
// fails the switch below, so more than four lengths give nullopt. For example "4 8" gives top and
// bottom 4 and left and right 8.
std::optional<Edges> parseEdges(std::string_view text, const LengthBase& base)
{
    std::vector<int> sides;
    std::size_t start = 0;
    while (start < text.size() && sides.size() <= 4) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) {
            const auto length = parseLength(text.substr(start, end - start), base);
            if (!length || *length < 0)
                return std::nullopt;
            sides.push_back(boxLength(*length));
        }
        start = end + 1;
    }
    switch (sides.size()) {
    case 1:
        return Edges{sides[0], sides[0], sides[0], sides[0]};
    case 2:
        return Edges{sides[0], sides[1], sides[0], sides[1]};
    case 3:
        return Edges{sides[0], sides[1], sides[2], sides[1]};
    case 4:
        return Edges{sides[0], sides[1], sides[2], sides[3]};
    default:
        return std::nullopt;
    }
}

struct NamedValue {
    std::string_view name;
    int value;
};
// The pen styles are stored as int so that all three tables share one entry type. Styles that Qt
// cannot draw map to a solid line.
constexpr std::array<NamedValue, 3> BorderWidths{{{"thin", 1}, {"medium", 3}, {"thick", 5}}};
constexpr std::array<NamedValue, 10> BorderStyles{{
    {"none", Qt::NoPen},
    {"hidden", Qt::NoPen},
    {"solid", Qt::SolidLine},
    {"dashed", Qt::DashLine},
    {"dotted", Qt::DotLine},
    {"double", Qt::SolidLine},
    {"groove", Qt::SolidLine},
    {"ridge", Qt::SolidLine},
    {"inset", Qt::SolidLine},
    {"outset", Qt::SolidLine},
}};
constexpr std::array<NamedValue, 4> TextAligns{{
    {"left", int(TextAlign::Left)},
    {"center", int(TextAlign::Center)},
    {"right", int(TextAlign::Right)},
    {"justify", int(TextAlign::Justify)},
}};

// Matches exactly, so the caller must pass the value already trimmed and lower-cased.
template <std::size_t N>
std::optional<int> named(const std::array<NamedValue, N>& table, std::string_view name)
{
    for (const NamedValue& entry : table)
        if (entry.name == name)
            return entry.value;
    return std::nullopt;
}

} // namespace

// A value that fails to parse leaves the property as it was, so a bad later declaration does not
// undo a good earlier one. border-color passes the raw value, because parseColour trims and lowers
// it itself.
void applyBoxDeclarations(BoxStyle& box, const Declarations& declarations, const QPalette& palette, const LengthBase& base)
{
    for (const Declaration& d : declarations) {
        const std::string value = lower(trim(d.value));
        if (d.name == "margin") {
            if (auto edges = parseEdges(value, base))
                box.margin = edges;
        } else if (d.name == "padding") {
            if (auto edges = parseEdges(value, base))
                box.padding = edges;
        } else if (d.name == "border-width") {
            if (auto width = named(BorderWidths, value))
                box.borderWidth = *width;
            // A line's width has nothing to be a share of: "+n" and "n%" of nothing.
            else if (auto length = parseLength(value, LengthBase{0, base.fontHeight, base.xHeight, base.dpi}); length && *length >= 0)
                box.borderWidth = boxLength(*length);
        } else if (d.name == "border-style") {
            if (auto style = named(BorderStyles, value))
                box.borderStyle = static_cast<Qt::PenStyle>(*style);
        } else if (d.name == "border-color") {
            if (auto colour = parseColour(d.value, palette))
                box.borderColour = *colour;
        } else if (d.name == "text-align") {
            if (auto align = named(TextAligns, value))
                box.textAlign = static_cast<TextAlign>(*align);
        }
    }
}

namespace {

// The relative luminance from the WCAG formula: each sRGB channel is made linear, then the
// channels are weighted. White gives 1 and black gives 0.
double luminance(const QColor& colour) noexcept
{
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

} // namespace

// The result does not depend on the order of the colours: black against white gives (1 + 0.05) /
// (0 + 0.05) = 21, and two equal colours give 1.
double contrastRatio(const QColor& a, const QColor& b) noexcept
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableColour(const QColor& text, const QColor& background, double minimum)
{
    if (contrastRatio(text, background) >= minimum)
        return text;
    // Towards black on a light background, towards white on a dark one, one
    // step of 1/255 of the way at a time: the first colour that reads.
    const bool darken = luminance(background) >= 0.18;
    const QColor end = darken ? QColor(Qt::black) : QColor(Qt::white);
    for (int step = 1; step <= 255; ++step) {
        const double t = step / 255.0;
        const QColor mixed = QColor::fromRgbF(static_cast<float>(text.redF() + (end.redF() - text.redF()) * t),
                                              static_cast<float>(text.greenF() + (end.greenF() - text.greenF()) * t),
                                              static_cast<float>(text.blueF() + (end.blueF() - text.blueF()) * t));
        // The test runs on the colour rounded to 8-bit channels, which is the colour that is
        // returned and drawn, so rounding cannot drop it back below `minimum`. The rounding also
        // leaves out any alpha the text colour had.
        const QColor rounded(mixed.red(), mixed.green(), mixed.blue());
        if (contrastRatio(rounded, background) >= minimum)
            return rounded;
    }
    return end;
}

} // namespace Cartivo::App::Html
