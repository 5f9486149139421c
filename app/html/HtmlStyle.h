#pragma once
// Styles of the mark-up: the style sheet (built-in rules and the ones a
// caller adds), the values of style properties and attributes (colours,
// lengths, font sizes) and the style a piece of text is drawn with.

#include <QColor>
#include <QFont>
#include <QPalette>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Cartivo::App::Html {

struct Declaration {
    std::string name;
    std::string value;
    bool operator==(const Declaration&) const = default;
};
using Declarations = std::vector<Declaration>;

// "name: value; name: value;" into declarations (names in lower case,
// values trimmed, quotes around a value removed).
Declarations parseDeclarations(std::string_view text);

class StyleSheet {
public:
    // The built-in sheet (body, p, h1..h6, pre, code, a:link, a:hover, sub,
    // sup, big, small, .cpp-comment).
    static const StyleSheet& builtIn();
    // Adds the rules of `text` (blocks of a selector and "{ declarations }");
    // a selector given again adds to its earlier declarations.
    void add(std::string_view text);
    // The declarations of a selector ("h3", "a:link", ".cpp-comment"), or null.
    const Declarations* find(std::string_view selector) const;

private:
    std::map<std::string, Declarations, std::less<>> m_rules;
};

// A colour value: "#" and six hexadecimal digits; a number (decimal or
// "0x" hexadecimal) read as a Windows colour value 0x00BBGGRR; a CSS colour
// name; a system colour name (from `palette`). nullopt otherwise, so the
// caller keeps its colour.
std::optional<QColor> parseColour(std::string_view text, const QPalette& palette);

// What relative lengths refer to.
struct LengthBase {
    double reference = 0;   // 100 % and the base of "+n" / "-n"
    double fontHeight = 12; // "em"
    double xHeight = 6;     // "ex"
    double dpi = 96;        // "in", "cm", "mm", "pt", "pc"
};
// A length in pixels; nullopt when the text is not a length.
std::optional<double> parseLength(std::string_view text, const LengthBase& base);

// A font size in points relative to the parent's `parentPoints`: bare 1 to
// 7 are 8, 10, 12, 14, 18, 24 and 36 points; other bare numbers are pixels.
std::optional<double> parseFontSize(std::string_view text, double parentPoints, double dpi);

enum class VerticalAlign { Baseline, Top, Middle, Bottom };

struct TextStyle {
    QString family = QStringLiteral("Verdana");
    double points = 10;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool overline = false;
    QColor colour = Qt::black;
    std::optional<QColor> background;
    VerticalAlign vertical = VerticalAlign::Baseline;
    QString transform; // "uppercase", "lowercase", "capitalize" or empty

    QFont font() const;
};

// Applies declarations (the style properties) to a style.
void applyDeclarations(TextStyle& style, const Declarations& declarations, const QPalette& palette, double dpi);

enum class TextAlign { Left, Center, Right, Justify };

// Widths of the four sides of a box, in pixels.
struct Edges {
    int top = 0;
    int right = 0;
    int bottom = 0;
    int left = 0;
    int horizontal() const noexcept { return left + right; }
    int vertical() const noexcept { return top + bottom; }
    bool operator==(const Edges&) const = default;
};

// The properties that shape an element's box rather than its text; unlike
// the text style they are not inherited. Unset values stay nullopt so an
// element can fall back to its attributes (a table's "border", a cell's
// "cellpadding").
struct BoxStyle {
    std::optional<Edges> margin;
    std::optional<Edges> padding;
    std::optional<int> borderWidth;
    std::optional<QColor> borderColour;
    std::optional<Qt::PenStyle> borderStyle; // Qt::NoPen for "none" and "hidden"
    std::optional<TextAlign> textAlign;

    bool shapesBlock() const noexcept { return margin || padding || (borderWidth && *borderWidth > 0 && borderStyle != Qt::NoPen); }
};

// "margin" and "padding" take one to four lengths (top, right, bottom,
// left, as in CSS); "border-width" a length or "thin", "medium", "thick";
// "border-style" "none", "hidden", "solid", "dashed", "dotted" (the others
// draw solid); "border-color" a colour; "text-align" "left", "center",
// "right" or "justify". Bad values leave the property unset.
void applyBoxDeclarations(BoxStyle& box, const Declarations& declarations, const QPalette& palette, const LengthBase& base);

// The WCAG contrast ratio of two colours (1 to 21), from their relative
// luminance.
double contrastRatio(const QColor& a, const QColor& b) noexcept;
// `text` as it is when it reaches `minimum` against `background`; otherwise
// the nearest colour of the same hue that does: darker on a light
// background, lighter on a dark one.
QColor readableColour(const QColor& text, const QColor& background, double minimum);

} // namespace Cartivo::App::Html
