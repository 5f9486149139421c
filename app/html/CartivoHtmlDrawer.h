#pragma once
// Lays out and draws the mark-up of the pop-ups and tooltips: the parse tree
// (HtmlParser) styled by the style sheet (HtmlStyle), laid out into boxes
// measured with QFontMetrics, drawn with QPainter. Words wrap after a blank
// or after "-.,!:;)}]?"; tables lay out their cells in a grid with colspan,
// rowspan, cellpadding and borders; an element with a margin, padding or
// border is a block of its own with its frame drawn around it; "justify"
// stretches the blanks of every wrapped line (a paragraph's last line stays
// left). Icons are the application's own pictures, "string" images its own
// texts (StringTable). Links are hit-tested for the hand cursor and clicks.

#include "app/html/HtmlParser.h"
#include "app/html/HtmlStyle.h"

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

#include <string>
#include <vector>

class QPainter;
class QPaintDevice;

namespace Cartivo::App {

class CartivoHtmlDrawer {
public:
    // One laid-out piece, in the layout's own coordinates (0, 0 at the top left).
    struct Box {
        enum class Kind { Text, Image, Rule, Fill, Border };
        Kind kind = Kind::Text;
        QRect rect;
        QString text;
        QFont font;
        QColor colour;
        int image = 0;          // picture number for images
        bool greyed = false;    // image drawn with its "g" or "d" style
        bool hotNormal = false; // image drawn normally while its link is hovered ("hotstyle")
        int link = -1;
        int lineWidth = 0;                     // border: width of its lines, inside `rect`
        Qt::PenStyle lineStyle = Qt::SolidLine; // border: solid, dashed or dotted
    };
    struct Link {
        std::string href; // a help topic
        std::string msg;  // a text for the owner
    };

    CartivoHtmlDrawer();

    // Adds rules over the built-in style sheet.
    void setStyleSheet(std::string_view text);

    // Parses and lays out `markup` no wider than `maxWidth` for `device`
    // (its resolution and fonts; null: the screen). Returns the size needed.
    QSize prepare(std::string_view markup, int maxWidth, const QPaintDevice* device = nullptr, bool keepLineBreaks = false);

    // Gives every prepared text whose colour reads below `minimum` (a WCAG
    // contrast ratio) against `background` the nearest colour of its hue
    // that reaches it; the others keep theirs. Returns how many changed.
    int ensureContrast(const QColor& background, double minimum);

    // Draws the prepared content with its top left at `rect`'s.
    void draw(QPainter& painter, const QRect& rect) const;

    // The link under `point` (layout coordinates), or -1.
    int hitTest(QPoint point) const;
    const std::vector<Link>& links() const noexcept { return m_links; }
    void setHoveredLink(int link) { m_hovered = link; }
    int hoveredLink() const noexcept { return m_hovered; }

    const Html::Node& tree() const noexcept { return m_tree; }
    const std::vector<Box>& boxes() const noexcept { return m_boxes; }
    QSize size() const noexcept { return m_size; }

private:
    Html::StyleSheet m_sheet;
    Html::Node m_tree;
    std::vector<Box> m_boxes;
    std::vector<Link> m_links;
    QSize m_size;
    int m_hovered = -1;
};

} // namespace Cartivo::App
