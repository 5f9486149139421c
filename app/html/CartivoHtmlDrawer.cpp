/*
 * Lays out a small HTML dialect into a flat list of positioned boxes, then paints and hit-tests
 * that list. prepare parses the markup, resets boxes and links and runs Layout, which walks the
 * tree carrying a TextStyle, an alignment and the current link index, feeding text pieces and
 * images into a Flow that breaks lines and emits boxes. Margins, borders and tables lay their
 * content out recursively into private box lists and translate them into place. draw paints
 * underline runs first and then every box in list order; hitTest and ensureContrast work on the
 * list left by the last prepare.
 */
#include "app/html/CartivoHtmlDrawer.h"

#include "app/ResourceImages.h"
#include "app/StringTable.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPaintDevice>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace Cartivo::App {

namespace {

using Html::Node;
using Html::TextStyle;
using Box = CartivoHtmlDrawer::Box;
using Link = CartivoHtmlDrawer::Link;

// A width no content reaches: laying out at this width measures unwrapped content, and block, rule
// and table test for it to tell measuring from real layout.
constexpr int Unbounded = 1 << 20;
// Characters after which a word may break; the character stays with the word before it, so "a-b"
// splits into "a-" and "b".
constexpr std::string_view BreakAfter = " -.,!:;)}]?";

using Align = Html::TextAlign;
using Html::BoxStyle;
using Html::Edges;

// One item of a line before placement: add sets its x, endLine sets its final top; ascent and
// descent align baseline items, and blank marks spaces that may be dropped at a line's end or
// widened by justification.
struct Piece {
    Box box;
    int ascent = 0;
    int descent = 0;
    Html::VerticalAlign vertical = Html::VerticalAlign::Baseline;
    bool blank = false;
    std::optional<QColor> background;
};

// The layout pass of one prepare: it holds the style sheets, device metrics and the link list
// shared by every nested content call, while each call gets its own Flow.
class Layout {
public:
    // Without a device, 96 dpi is used; the application palette is passed to every colour and
    // declaration parse.
    Layout(const Html::StyleSheet& sheet, const QPaintDevice* device, std::vector<Link>& links)
        : m_sheet(sheet), m_device(device), m_links(links),
          m_dpi(device ? device->logicalDpiY() : 96), m_palette(QApplication::palette())
    {
    }

    // Lays out the children of `parent` into `out` within `width`; returns the size used.
    QSize content(const Node& parent, const TextStyle& style, int width, Align align, int link, std::vector<Box>& out)
    {
        // A fresh Flow per call gives nested blocks and table cells their own line state; the last
        // endLine flushes the final line before the used width and height are returned.
        Flow flow{width, out};
        children(parent, style, align, link, flow);
        flow.endLine();
        return {flow.used, flow.y};
    }

    void applyClass(TextStyle& style, std::string_view selector) const
    {
        // The built-in sheet applies first and the document's sheet second, so the document wins
        // for the same selector.
        const Html::Declarations* rules = Html::StyleSheet::builtIn().find(selector);
        if (rules)
            Html::applyDeclarations(style, *rules, m_palette, m_dpi);
        if (const Html::Declarations* own = m_sheet.find(selector))
            Html::applyDeclarations(style, *own, m_palette, m_dpi);
    }

private:
    // The box properties of an element: the rules of its tag and its classes,
    // then its own "style" attribute (an image's "style" is its flag letters).
    BoxStyle boxStyle(const Node& n, const TextStyle& style, double reference) const
    {
        BoxStyle box;
        const QFontMetrics metrics(style.font(), m_device);
        const Html::LengthBase base{reference, double(metrics.height()), double(metrics.xHeight()), double(m_dpi)};
        auto apply = [&](std::string_view selector) {
            for (const Html::StyleSheet* sheet : {&Html::StyleSheet::builtIn(), &m_sheet})
                if (const Html::Declarations* rules = sheet->find(selector))
                    Html::applyBoxDeclarations(box, *rules, m_palette, base);
        };
        // Precedence by order: tag rules, then each class in attribute order, then the inline
        // style, later ones overriding earlier ones.
        apply(n.name);
        forEachClass(n, [&](const std::string& name) { apply("." + name); });
        if (const std::string* inline_ = n.attribute("style"); inline_ && !isImage(n.name))
            Html::applyBoxDeclarations(box, Html::parseDeclarations(*inline_), m_palette, base);
        return box;
    }

    template <class F>
    static void forEachClass(const Node& n, F f)
    {
        const std::string* classes = n.attribute("class");
        if (!classes)
            return;
        std::size_t start = 0;
        while (start < classes->size()) {
            // Splits on single spaces and skips empty pieces, so "a  b" calls f for "a" and "b"
            // only.
            const std::size_t end = std::min(classes->find(' ', start), classes->size());
            if (end > start)
                f(classes->substr(start, end - start));
            start = end + 1;
        }
    }

    static bool isImage(std::string_view name) { return name == "icon" || name == "bmp" || name == "ilst" || name == "string"; }

    // The width a box's frame is drawn with: none when its style says so.
    static int borderWidth(const BoxStyle& box, int fallback)
    {
        // A no-pen style hides the frame whatever its width; otherwise a missing width takes the
        // fallback and a negative one becomes 0.
        if (box.borderStyle == Qt::NoPen)
            return 0;
        return std::max(0, box.borderWidth.value_or(fallback));
    }

    void frame(const QRect& rect, int width, const BoxStyle& box, QColor colour, std::vector<Box>& out) const
    {
        // A zero width or empty rectangle adds nothing; `colour` is used only when the style gives
        // no border colour, and the line defaults to solid.
        if (width <= 0 || rect.isEmpty())
            return;
        Box border;
        border.kind = Box::Kind::Border;
        border.rect = rect;
        border.lineWidth = width;
        border.lineStyle = box.borderStyle.value_or(Qt::SolidLine);
        border.colour = box.borderColour.value_or(colour);
        out.push_back(border);
    }

    // Line-breaking state of one content area: pieces wait in `line` while x advances; endLine
    // places them at y, emits their boxes to `out`, advances y and keeps `used` as the widest
    // line.
    struct Flow {
        Flow(int w, std::vector<Box>& o) : width(w), out(o) {}
        int width;
        std::vector<Box>& out;
        std::vector<Piece> line;
        Align lineAlign = Align::Left;
        int x = 0;
        int y = 0;
        int used = 0;
        int emptyLineHeight = 0;

        void add(Piece piece, Align align)
        {
            const int w = piece.box.rect.width();
            if (piece.blank && line.empty())
                return; // no blanks at the start of a line
            // An overflowing piece wraps the line first unless it is the line's first piece (an
            // over-long word stays on a line of its own) or a blank, which may hang past the edge
            // until endLine trims it. Example: width 100, x 90, a 20-pixel word starts a new line.
            if (!line.empty() && x + w > width && !piece.blank)
                endLine(true);
            // The line takes the alignment of its first piece; later pieces with another alignment
            // follow it.
            if (line.empty())
                lineAlign = align;
            piece.box.rect.moveLeft(x);
            x += w;
            line.push_back(std::move(piece));
        }

        // `wrapped`: the line ends because the next piece did not fit, so a
        // justified line is stretched; a paragraph's last line is not.
        void endLine(bool wrapped = false)
        {
            // Trailing blanks are removed and their width taken back from x, so alignment and
            // justification measure only visible content.
            while (!line.empty() && line.back().blank) {
                x -= line.back().box.rect.width();
                line.pop_back();
            }
            if (line.empty()) {
                x = 0;
                return;
            }
            // Only baseline pieces decide the baseline; the line is at least that tall and at
            // least as tall as its tallest piece of any alignment.
            int ascent = 0;
            int descent = 0;
            for (const Piece& p : line)
                if (p.vertical == Html::VerticalAlign::Baseline) {
                    ascent = std::max(ascent, p.ascent);
                    descent = std::max(descent, p.descent);
                }
            int height = ascent + descent;
            for (const Piece& p : line)
                height = std::max(height, p.box.rect.height());
            // The shift comes from the room left: width 100 with content 60 gives 20 when centred
            // and 40 when right-aligned; a negative shift from over-long content is raised to 0
            // when placing.
            const int shift = lineAlign == Align::Center ? (width - x) / 2 : lineAlign == Align::Right ? width - x : 0;
            // A justified paragraph's last line, ended without wrapping, stays at the left.
            if (lineAlign == Align::Justify && wrapped)
                justify();
            for (Piece& p : line) {
                QRect& r = p.box.rect;
                int top = y;
                switch (p.vertical) {
                case Html::VerticalAlign::Baseline:
                    top = y + ascent - p.ascent;
                    break;
                case Html::VerticalAlign::Top:
                    break;
                case Html::VerticalAlign::Middle:
                    top = y + (height - r.height()) / 2;
                    break;
                case Html::VerticalAlign::Bottom:
                    top = y + height - r.height();
                    break;
                }
                r.moveTopLeft(QPoint(r.left() + std::max(0, shift), top));
                // A background is emitted before its content so it is painted underneath.
                if (p.background) {
                    Box fill;
                    fill.kind = Box::Kind::Fill;
                    fill.colour = *p.background;
                    fill.rect = r;
                    out.push_back(fill);
                }
                // Text blanks get no box of their own, as their width only spaces the words, but a
                // tab gap, which is a Fill, is still emitted.
                if (!p.blank || p.box.kind != Box::Kind::Text)
                    out.push_back(std::move(p.box));
            }
            used = std::max(used, x); // the content's own width: alignment only places it
            y += height;
            line.clear();
            x = 0;
        }

        // Spreads the room left on the line over its blanks between words.
        void justify()
        {
            // Example: room 10 over 3 gaps widens them by 4, 3 and 3, the first room % gaps gaps
            // taking one extra pixel; every piece after a gap moves right by the extra so far.
            const int room = width - x;
            const auto gaps = std::count_if(line.begin(), line.end(), [](const Piece& p) { return p.blank && p.box.kind == Box::Kind::Text; });
            if (room <= 0 || gaps == 0)
                return;
            int gap = 0;
            int offset = 0;
            for (Piece& p : line) {
                p.box.rect.translate(offset, 0);
                if (p.blank && p.box.kind == Box::Kind::Text) {
                    const int extra = static_cast<int>(room / gaps + (gap < room % gaps ? 1 : 0));
                    p.box.rect.setWidth(p.box.rect.width() + extra);
                    offset += extra;
                    ++gap;
                }
            }
            x += offset;
        }

        // A block (rule, table) on a line of its own.
        void block(int height)
        {
            // Flushes the pending line, then reserves the given height below it for boxes the
            // caller has already emitted.
            endLine();
            y += height;
        }
    };

    void children(const Node& parent, const TextStyle& style, Align align, int link, Flow& flow)
    {
        for (const Node& child : parent.children)
            node(child, style, align, link, flow);
    }

    // Measures with the device's font metrics, so sizes follow that device; a text of only
    // whitespace is marked blank.
    Piece textPiece(const QString& text, const TextStyle& style, int link) const
    {
        const QFont font = style.font();
        const QFontMetrics metrics(font, m_device);
        Piece piece;
        piece.box.kind = Box::Kind::Text;
        piece.box.text = text;
        piece.box.font = font;
        piece.box.colour = style.colour;
        piece.box.link = link;
        piece.box.rect = QRect(0, 0, metrics.horizontalAdvance(text), metrics.height());
        piece.ascent = metrics.ascent();
        piece.descent = metrics.descent();
        piece.vertical = style.vertical;
        piece.blank = text.trimmed().isEmpty();
        piece.background = style.background;
        return piece;
    }

    // Only the transforms "uppercase" and "lowercase" change the text; anything else leaves it as
    // written.
    QString transformed(QString text, const TextStyle& style) const
    {
        if (style.transform == QLatin1String("uppercase"))
            return text.toUpper();
        if (style.transform == QLatin1String("lowercase"))
            return text.toLower();
        return text;
    }

    void text(const std::string& content, const TextStyle& style, Align align, int link, Flow& flow)
    {
        const QString all = transformed(QString::fromUtf8(content.data(), static_cast<int>(content.size())), style);
        QString word;
        auto flush = [&] {
            if (word.isEmpty())
                return;
            // A blank is its own piece, so it can be dropped at a line's end.
            const bool endsBlank = word.endsWith(QLatin1Char(' '));
            const QString body = endsBlank ? word.left(word.size() - 1) : word;
            if (!body.isEmpty())
                flow.add(textPiece(body, style, link), align);
            if (endsBlank)
                flow.add(textPiece(QStringLiteral(" "), style, link), align);
            word.clear();
        };
        // Words grow character by character and end after a break character: "Hello, world" yields
        // "Hello,", a blank piece, then "world".
        for (QChar c : all) {
            word += c;
            // Only ASCII characters can be break characters; any other character never ends a
            // word.
            if (c.unicode() < 128 && BreakAfter.find(static_cast<char>(c.unicode())) != std::string_view::npos)
                flush();
        }
        flush();
    }

    // -1 means absent or unparsable, which callers treat as not given; font-relative units resolve
    // against fixed bases of 12 and 6 here.
    double attributeLength(const Node& node, std::string_view name, double reference) const
    {
        const std::string* value = node.attribute(name);
        if (!value)
            return -1;
        return Html::parseLength(*value, Html::LengthBase{reference, 12, 6, double(m_dpi)}).value_or(-1);
    }

    void image(const Node& element, int link, Flow& flow, Align align)
    {
        int number = 0;
        if (const std::string* idres = element.attribute("idres"))
            number = std::atoi(idres->c_str());
        // An image without idres, or with a number that has no picture, takes 16 x 16; width or cx
        // and height or cy replace that only when they give a positive length, rounded.
        const QSize natural = resourceSize(number).isEmpty() ? QSize(16, 16) : resourceSize(number);
        auto dimension = [&](std::initializer_list<std::string_view> names, int fallback) {
            for (std::string_view name : names)
                if (const double v = attributeLength(element, name, fallback); v > 0)
                    return static_cast<int>(std::lround(v));
            return fallback;
        };
        Piece piece;
        piece.box.kind = Box::Kind::Image;
        piece.box.image = number;
        piece.box.link = link;
        piece.box.rect = QRect(0, 0, dimension({"width", "cx"}, natural.width()), dimension({"height", "cy"}, natural.height()));
        const std::string* styleFlags = element.attribute("style");
        // An image's style attribute is read as flag letters: any g or d greys it, and hotstyle
        // lets it show ungreyed while its link is hovered.
        piece.box.greyed = styleFlags && styleFlags->find_first_of("gd") != std::string::npos;
        piece.box.hotNormal = element.attribute("hotstyle") != nullptr;
        // The image sits on the baseline with its whole height as ascent.
        piece.ascent = piece.box.rect.height();
        flow.add(std::move(piece), align);
    }

    void rule(const Node& element, const TextStyle& style, Flow& flow)
    {
        // A rule ends the current line and takes a band of its own: 3 pixels above, its height,
        // and 3 below.
        flow.endLine();
        const double width = attributeLength(element, "width", flow.width);
        const double size = attributeLength(element, "size", 0);
        Box box;
        box.kind = Box::Kind::Rule;
        box.colour = Qt::gray;
        if (const std::string* colour = element.attribute("color"))
            box.colour = Html::parseColour(*colour, m_palette).value_or(box.colour);
        // Without a width attribute the rule is as wide as the widest content so far, at least 1,
        // capped by the flow width: flow width 300 with used 120 gives 120, and width="500" gives
        // 300.
        const int w = width > 0 ? std::min(flow.width, static_cast<int>(width)) : std::min(flow.width, std::max(flow.used, 1));
        const int h = size > 0 ? static_cast<int>(size) : 2;
        const int ruleWidth = flow.width >= Unbounded ? std::max(w, 1) : w;
        box.rect = QRect(0, flow.y + 3, ruleWidth, h);
        flow.out.push_back(box);
        // Counted in used so that a measured rule widens its block or cell.
        flow.used = std::max(flow.used, ruleWidth);
        flow.block(h + 6);
        (void)style;
    }

    void table(const Node& element, const TextStyle& style, Flow& flow);

    void node(const Node& n, const TextStyle& parentStyle, Align align, int link, Flow& flow)
    {
        // Text inherits the parent's style unchanged; an element works on a copy, so its changes
        // end with it.
        if (n.kind == Node::Kind::Text) {
            text(n.text, parentStyle, align, link, flow);
            return;
        }
        const std::string& name = n.name;
        TextStyle style = parentStyle;
        // A break on an empty line still advances one line height, so consecutive breaks make
        // blank lines.
        if (name == "br") {
            if (flow.line.empty())
                flow.y += QFontMetrics(style.font(), m_device).height();
            flow.endLine();
            return;
        }
        if (name == "t") {
            // A tab advances to the next multiple of eight average character widths: with a
            // 48-pixel stop, x 30 gives an 18-pixel gap and x 0 a full 48. The gap is a
            // transparent Fill, blank so it can be dropped at a line's end, but not blank at a
            // line's start, where add would drop it.
            const int tab = 8 * QFontMetrics(style.font(), m_device).averageCharWidth();
            Piece gap = textPiece(QString(), style, link);
            gap.box.rect.setWidth(tab - (flow.x % std::max(1, tab)));
            gap.blank = true;
            gap.box.kind = Box::Kind::Fill;
            gap.box.colour = Qt::transparent;
            if (flow.line.empty())
                gap.blank = false;
            flow.add(std::move(gap), align);
            return;
        }
        if (name == "hr")
            return rule(n, style, flow);
        if (name == "string")
            return string(n, style, align, link, flow);
        if (isImage(name))
            return image(n, link, flow, align);
        if (name == "table")
            return table(n, style, flow);
        if (name == "tr" || name == "td") { // outside a table: their content flows
            children(n, style, align, link, flow);
            return;
        }

        // Formatting tags set one style field or the alignment, then go on through classes, inline
        // style and box handling like any element.
        if (name == "b")
            style.bold = true;
        else if (name == "i" || name == "em")
            style.italic = true;
        else if (name == "u")
            style.underline = true;
        else if (name == "s" || name == "strike")
            style.strike = true;
        else if (name == "left")
            align = Align::Left;
        else if (name == "justify")
            align = Align::Justify;
        else if (name == "center")
            align = Align::Center;
        else if (name == "right")
            align = Align::Right;
        else if (name == "baseline")
            style.vertical = Html::VerticalAlign::Baseline;
        else if (name == "top")
            style.vertical = Html::VerticalAlign::Top;
        else if (name == "vcenter" || name == "middle")
            style.vertical = Html::VerticalAlign::Middle;
        else if (name == "bottom")
            style.vertical = Html::VerticalAlign::Bottom;
        else if (name == "a") {
            // Each anchor takes the next index in m_links; its descendants carry that index so
            // their boxes hit-test back to it, and a nested anchor replaces it for its own
            // content.
            Link target;
            if (const std::string* href = n.attribute("href"))
                target.href = *href;
            if (const std::string* msg = n.attribute("msg"))
                target.msg = *msg;
            link = static_cast<int>(m_links.size());
            m_links.push_back(std::move(target));
            applyClass(style, "a:link");
        } else if (name != "font" && name != "span") {
            applyClass(style, name); // body, p, h1..h6, code, pre, big, small, sub, sup
        }
        forEachClass(n, [&](const std::string& name) { applyClass(style, "." + name); });
        // font's attributes apply after class rules and before the inline style, so style
        // declarations win over them.
        if (name == "font") {
            if (const std::string* face = n.attribute("face"))
                style.family = QString::fromStdString(*face);
            if (const std::string* size = n.attribute("size"))
                style.points = Html::parseFontSize(*size, style.points, m_dpi).value_or(style.points);
            if (const std::string* colour = n.attribute("color"))
                style.colour = Html::parseColour(*colour, m_palette).value_or(style.colour);
            if (const std::string* weight = n.attribute("weight"))
                Html::applyDeclarations(style, {{"font-weight", *weight}}, m_palette, m_dpi);
            if (const std::string* background = n.attribute("bkgnd"))
                if (auto colour = Html::parseColour(*background, m_palette))
                    style.background = *colour;
        }
        if (const std::string* inline_ = n.attribute("style"); inline_ && name != "icon")
            Html::applyDeclarations(style, Html::parseDeclarations(*inline_), m_palette, m_dpi);
        // The reference length is the flow width, or 0 while measuring, when the width is the
        // unbounded sentinel.
        const BoxStyle box = boxStyle(n, style, flow.width >= Unbounded ? 0 : flow.width);
        if (box.textAlign)
            align = *box.textAlign;
        // An element whose box properties make a block leaves the inline flow; otherwise only its
        // style and alignment pass to its children.
        if (box.shapesBlock())
            return block(n, style, box, align, link, flow);
        children(n, style, align, link, flow);
    }

    // An element with a margin, padding or border: a block of its own, as
    // wide as the line (as wide as its content while measuring), its frame
    // drawn between its margin and its padding.
    void block(const Node& n, const TextStyle& style, const BoxStyle& box, Align align, int link, Flow& flow)
    {
        flow.endLine();
        const Edges margin = box.margin.value_or(Edges{});
        const Edges padding = box.padding.value_or(Edges{});
        const int border = borderWidth(box, 0);
        // insets is the horizontal padding plus the border on both sides: border 1 and padding 4
        // per side in a 200-pixel flow with 10-pixel margins give insets 10 and inner 200 - 20 -
        // 10 = 170.
        const int insets = padding.horizontal() + 2 * border;
        const bool measuring = flow.width >= Unbounded;
        const int inner = measuring ? Unbounded : std::max(1, flow.width - margin.horizontal() - insets);
        std::vector<Box> boxes;
        const QSize size = content(n, style, inner, align, link, boxes);
        int contentWidth = size.width();
        int contentHeight = size.height();
        // Boxes may reach past the measured size, for instance an over-long word, so the frame
        // grows to cover them, horizontally only up to inner.
        for (const Box& b : boxes) {
            contentWidth = std::max(contentWidth, std::min(b.rect.right() + 1, inner));
            contentHeight = std::max(contentHeight, b.rect.bottom() + 1);
        }
        // Outside measuring the frame spans the whole line less the margins, however short its
        // content.
        const int outerWidth = std::max(contentWidth + insets, measuring ? 0 : flow.width - margin.horizontal());
        const QRect frameRect(margin.left, flow.y + margin.top, outerWidth, contentHeight + padding.vertical() + 2 * border);
        const QPoint origin = frameRect.topLeft() + QPoint(border + padding.left, border + padding.top);
        // Content laid out from 0,0 is moved inside border and padding and emitted before the
        // frame, so the frame paints over it.
        for (Box& b : boxes) {
            b.rect.translate(origin);
            flow.out.push_back(std::move(b));
        }
        // The frame falls back to the text colour when the style gives no border colour.
        frame(frameRect, border, box, style.colour, flow.out);
        flow.used = std::max(flow.used, frameRect.right() + 1 + margin.right);
        flow.block(frameRect.height() + margin.vertical());
    }

    // A text of the application's string table, drawn as text in the current style.
    void string(const Node& element, const TextStyle& style, Align align, int link, Flow& flow)
    {
        // idres is tried before index; an element with neither, or naming no string or an empty
        // one, adds nothing.
        const std::string* id = element.attribute("idres");
        if (!id)
            id = element.attribute("index");
        if (!id)
            return;
        if (const std::string_view found = findString(std::atoi(id->c_str())); !found.empty())
            text(std::string(found), style, align, link, flow);
    }

    const Html::StyleSheet& m_sheet;
    const QPaintDevice* m_device;
    std::vector<Link>& m_links;
    int m_dpi;
    QPalette m_palette;
};

void Layout::table(const Node& element, const TextStyle& style, Flow& flow)
{
    // Four stages: build the grid with its spans, measure each cell's minimum and preferred
    // widths, fit the column widths to the room, then lay cells out at those widths to find row
    // heights before emitting fills, content and frames.
    flow.endLine();
    const int cellpadding = static_cast<int>(std::clamp(attributeLength(element, "cellpadding", 0), 0.0, 4096.0));
    // The table's frame: its "border" attribute (or border-width), around a
    // one-pixel frame for every cell when the attribute is above 0; margin
    // outside the frame, padding between the frame and the cells.
    const BoxStyle tableBox = boxStyle(element, style, flow.width >= Unbounded ? 0 : flow.width);
    const std::string* borderValue = element.attribute("border");
    // A bare border attribute counts as 1; a value is clamped to 0 to 4096, and a missing one
    // gives 0, as attributeLength's -1 clamps up.
    const int borderAttribute =
        borderValue && borderValue->empty() ? 1 : static_cast<int>(std::clamp(attributeLength(element, "border", 0), 0.0, 4096.0));
    const int frameWidth = borderWidth(tableBox, borderAttribute);
    // Any positive table border gives every cell a one-pixel frame unless the cell sets its own
    // border.
    const int cellBorder = borderAttribute > 0 ? 1 : 0;
    QColor frameColour(128, 128, 128);
    if (const std::string* colour = element.attribute("bordercolor"))
        frameColour = Html::parseColour(*colour, m_palette).value_or(frameColour);
    const Edges margin = tableBox.margin.value_or(Edges{});
    const Edges tablePadding = tableBox.padding.value_or(Edges{});
    const int outsideWidth = margin.horizontal() + 2 * frameWidth + tablePadding.horizontal();

    // The grid: each cell with its place, spans and insets (its border and padding).
    struct Cell {
        const Node* node = nullptr;
        int row = 0;
        int column = 0;
        int rows = 1;
        int columns = 1;
        int minimum = 0;
        int preferred = 0;
        BoxStyle box;
        int border = 0;
        Edges inset;
        QColor borderColour;
        Align align = Align::Left;
        std::vector<Box> boxes;
        QSize size;
    };
    std::vector<Cell> cells;
    std::map<std::pair<int, int>, bool> taken;
    int rowCount = 0;
    int columnCount = 0;
    for (const Node& row : element.children) {
        if (row.kind != Node::Kind::Element || row.name != "tr")
            continue;
        int column = 0;
        for (const Node& cell : row.children) {
            if (cell.kind != Node::Kind::Element || cell.name != "td")
                continue;
            // Skips columns already covered by rowspans from earlier rows; taken marks every slot
            // each cell covers.
            while (taken.count({rowCount, column}))
                ++column;
            auto span = [&](std::string_view name) {
                const std::string* v = cell.attribute(name);
                // Spans are clamped to 1 to 64, so a non-numeric value, read by atoi as 0, gives
                // 1.
                return v ? std::clamp(std::atoi(v->c_str()), 1, 64) : 1;
            };
            Cell c;
            c.node = &cell;
            c.row = rowCount;
            c.column = column;
            c.rows = span("rowspan");
            c.columns = span("colspan");
            c.box = boxStyle(cell, style, 0);
            const double ownBorder = attributeLength(cell, "border", 0);
            // A cell's own border attribute overrides the table's cell border, and its style can
            // still turn the frame off.
            c.border = borderWidth(c.box, ownBorder >= 0 ? static_cast<int>(std::min(ownBorder, 4096.0)) : cellBorder);
            // cellpadding applies only when the cell's style gives no padding; the insets add the
            // border to each side of the padding.
            const Edges padding = c.box.padding.value_or(Edges{cellpadding, cellpadding, cellpadding, cellpadding});
            c.inset = Edges{padding.top + c.border, padding.right + c.border, padding.bottom + c.border, padding.left + c.border};
            c.borderColour = frameColour;
            if (const std::string* colour = cell.attribute("bordercolor"))
                c.borderColour = Html::parseColour(*colour, m_palette).value_or(c.borderColour);
            c.align = c.box.textAlign.value_or(Align::Left);
            for (int r = 0; r < c.rows; ++r)
                for (int k = 0; k < c.columns; ++k)
                    taken[{rowCount + r, column + k}] = true;
            column += c.columns;
            columnCount = std::max(columnCount, column);
            cells.push_back(std::move(c));
        }
        ++rowCount;
    }
    // The row count grows to cover rowspans reaching past the last tr.
    for (const Cell& c : cells)
        rowCount = std::max(rowCount, c.row + c.rows);
    // A table without cells emits nothing and takes no height, though the current line has already
    // ended.
    if (cells.empty())
        return;

    // Column widths: minimum (longest unbreakable piece) and preferred (no wrapping).
    for (Cell& c : cells) {
        std::vector<Box> scratch;
        // The preferred width lays the content out without wrapping; the minimum lays it out at
        // width 1, so every breakable gap wraps and the widest unbreakable piece remains.
        c.preferred = content(*c.node, style, Unbounded, c.align, -1, scratch).width() + c.inset.horizontal();
        scratch.clear();
        c.minimum = content(*c.node, style, 1, c.align, -1, scratch).width() + c.inset.horizontal();
    }
    std::vector<int> minimum(static_cast<std::size_t>(columnCount), 0);
    std::vector<int> preferred(static_cast<std::size_t>(columnCount), 0);
    // Grows the spanned columns only when their sum falls short, splitting the shortfall evenly
    // with the remainder going to the first columns: a need of 10 over 3 empty columns gives 4, 3
    // and 3.
    auto spread = [&](std::vector<int>& widths, const Cell& c, int need) {
        int have = 0;
        for (int k = 0; k < c.columns; ++k)
            have += widths[static_cast<std::size_t>(c.column + k)];
        for (int k = 0; need > have && k < c.columns; ++k)
            widths[static_cast<std::size_t>(c.column + k)] += (need - have) / c.columns + (k < (need - have) % c.columns ? 1 : 0);
    };
    // Single-column cells fix widths first, so a spanning cell adds only what its columns still
    // lack.
    for (int pass = 0; pass < 2; ++pass) // single columns first, then spans
        for (const Cell& c : cells)
            if ((c.columns == 1) == (pass == 0)) {
                spread(minimum, c, c.minimum);
                spread(preferred, c, std::max(c.preferred, c.minimum));
            }
    int sumMin = 0;
    int sumPref = 0;
    for (int k = 0; k < columnCount; ++k) {
        preferred[static_cast<std::size_t>(k)] = std::max(preferred[static_cast<std::size_t>(k)], minimum[static_cast<std::size_t>(k)]);
        sumMin += minimum[static_cast<std::size_t>(k)];
        sumPref += preferred[static_cast<std::size_t>(k)];
    }
    // Without a width attribute the target is the flow width, or while measuring the preferred sum
    // plus the outside width.
    const double wanted = attributeLength(element, "width", flow.width >= Unbounded ? sumPref + outsideWidth : flow.width);
    const int available = (wanted > 0 ? std::min(flow.width, static_cast<int>(wanted)) : flow.width) - outsideWidth;
    std::vector<int> widths = preferred;
    // When too narrow, each column gets its minimum plus one shared fraction of its extra
    // preferred width: minimums 20 and 30, preferred 60 and 90 and 100 available give share 0.5
    // and widths 40 and 60; below the minimum sum the share is 0.
    if (sumPref > available && sumPref > sumMin) {
        const double share = std::max(0.0, double(available - sumMin) / double(sumPref - sumMin));
        for (int k = 0; k < columnCount; ++k) {
            const auto i = static_cast<std::size_t>(k);
            widths[i] = minimum[i] + static_cast<int>((preferred[i] - minimum[i]) * share);
        }
    } else if (wanted > 0 && sumPref < available && columnCount > 0) {
        widths.back() += available - sumPref; // a table wider than its content: the last column takes the rest
    }
    // left holds cumulative column edges, so a cell spanning columns c to c+n-1 is left[c+n] -
    // left[c] wide.
    std::vector<int> left(static_cast<std::size_t>(columnCount) + 1, 0);
    for (int k = 0; k < columnCount; ++k)
        left[static_cast<std::size_t>(k) + 1] = left[static_cast<std::size_t>(k)] + widths[static_cast<std::size_t>(k)];

    // Cells at their widths; rows as tall as their tallest single-row cell, spans stretch the last row.
    std::vector<int> heights(static_cast<std::size_t>(rowCount), 0);
    // Example: rows of 20 and 15 with a two-row cell needing 50 make the second row 30.
    for (int pass = 0; pass < 2; ++pass)
        for (Cell& c : cells) {
            if ((c.rows == 1) != (pass == 0))
                continue;
            const int width = left[static_cast<std::size_t>(c.column + c.columns)] - left[static_cast<std::size_t>(c.column)];
            c.boxes.clear();
            // Cells are laid out again at their final width with no link index, so an anchor
            // around the table does not reach into its cells.
            c.size = content(*c.node, style, std::max(1, width - c.inset.horizontal()), c.align, -1, c.boxes);
            int have = 0;
            for (int r = 0; r < c.rows; ++r)
                have += heights[static_cast<std::size_t>(c.row + r)];
            if (const int need = c.size.height() + c.inset.vertical(); need > have)
                heights[static_cast<std::size_t>(c.row + c.rows - 1)] += need - have;
        }
    std::vector<int> top(static_cast<std::size_t>(rowCount) + 1, 0);
    for (int r = 0; r < rowCount; ++r)
        top[static_cast<std::size_t>(r) + 1] = top[static_cast<std::size_t>(r)] + heights[static_cast<std::size_t>(r)];
    // The frame's box and the grid's origin inside it.
    const QRect frameRect(margin.left, flow.y + margin.top, left.back() + 2 * frameWidth + tablePadding.horizontal(),
                          top.back() + 2 * frameWidth + tablePadding.vertical());
    const QPoint grid = frameRect.topLeft() + QPoint(frameWidth + tablePadding.left, frameWidth + tablePadding.top);
    // The table background fills the frame box before any cell is emitted, so cell backgrounds and
    // content paint over it.
    if (const std::string* background = element.attribute("bkgnd")) {
        if (auto colour = Html::parseColour(*background, m_palette)) {
            Box fill;
            fill.kind = Box::Kind::Fill;
            fill.colour = *colour;
            fill.rect = frameRect;
            flow.out.push_back(fill);
        }
    }
    for (Cell& c : cells) {
        // A cell's rectangle covers its spanned columns and rows inclusively, measured from the
        // grid origin.
        const QRect cellRect(grid + QPoint(left[static_cast<std::size_t>(c.column)], top[static_cast<std::size_t>(c.row)]),
                             QPoint(grid.x() + left[static_cast<std::size_t>(c.column + c.columns)] - 1,
                                    grid.y() + top[static_cast<std::size_t>(c.row + c.rows)] - 1));
        if (const std::string* background = c.node->attribute("bkgnd")) {
            if (auto colour = Html::parseColour(*background, m_palette)) {
                Box fill;
                fill.kind = Box::Kind::Fill;
                fill.colour = *colour;
                fill.rect = cellRect;
                flow.out.push_back(fill);
            }
        }
        const QPoint origin = cellRect.topLeft() + QPoint(c.inset.left, c.inset.top);
        for (Box& box : c.boxes) {
            box.rect.translate(origin);
            flow.out.push_back(std::move(box));
        }
        frame(cellRect, c.border, c.box, c.borderColour, flow.out);
    }
    // The table frame is emitted after every cell, so it paints over them.
    frame(frameRect, frameWidth, tableBox, frameColour, flow.out);
    flow.used = std::max(flow.used, frameRect.right() + 1 + margin.right);
    flow.block(frameRect.height() + margin.vertical());
}

} // namespace

CartivoHtmlDrawer::CartivoHtmlDrawer() = default;

void CartivoHtmlDrawer::setStyleSheet(std::string_view text)
{
    // Replaces the previous sheet rather than adding to it; it takes effect at the next prepare.
    m_sheet = Html::StyleSheet();
    m_sheet.add(text);
}

QSize CartivoHtmlDrawer::prepare(std::string_view markup, int maxWidth, const QPaintDevice* device, bool keepLineBreaks)
{
    // Each prepare rebuilds the tree, boxes and links and clears the hover, so link indices from
    // an earlier prepare no longer apply.
    m_tree = Html::parseHtml(markup, keepLineBreaks);
    m_boxes.clear();
    m_links.clear();
    m_hovered = -1;
    Layout layout(m_sheet, device, m_links);
    TextStyle style;
    // The body rules give the starting style.
    layout.applyClass(style, "body");
    // A maxWidth below 1 is raised to 1.
    m_size = layout.content(m_tree, style, std::max(1, maxWidth), Align::Left, -1, m_boxes);
    // The size also covers boxes reaching past the flow's measured extent.
    for (const Box& box : m_boxes)
        m_size = m_size.expandedTo(QSize(box.rect.right() + 1, box.rect.bottom() + 1));
    return m_size;
}

namespace {

// One unbroken underline under consecutive underlined words of a line.
struct UnderlineRun {
    int left = 0;
    int right = 0; // exclusive
    int y = 0;
    int thickness = 1;
    int link = -1;
    QColor colour;
};

// Underlines as runs: the words of a link (or of consecutive underlined
// text, up to a blank apart) share one line across the blanks between them,
// which a blank of its own would not carry (trailing blanks are not drawn).
std::vector<UnderlineRun> underlineRuns(const std::vector<CartivoHtmlDrawer::Box>& boxes)
{
    std::vector<UnderlineRun> runs;
    for (const CartivoHtmlDrawer::Box& box : boxes) {
        // Only visible underlined text starts or extends a run.
        if (box.kind != CartivoHtmlDrawer::Box::Kind::Text || !box.font.underline() || box.text.trimmed().isEmpty())
            continue;
        const QFontMetrics metrics(box.font);
        const int y = box.rect.top() + metrics.ascent() + std::max(1, metrics.underlinePos());
        const int blank = metrics.horizontalAdvance(QLatin1Char(' '));
        // A word joins the previous run when it shares its underline row and colour and lies to
        // its right, and either belongs to the same link or, outside links, starts within one
        // blank plus a pixel of the run's end.
        const bool joins = !runs.empty() && runs.back().y == y && runs.back().colour == box.colour &&
                           box.rect.left() >= runs.back().left &&
                           ((box.link >= 0 && box.link == runs.back().link) ||
                            (box.link < 0 && runs.back().link < 0 && box.rect.left() - runs.back().right <= blank + 1));
        if (joins) {
            runs.back().right = std::max(runs.back().right, box.rect.right() + 1);
            continue;
        }
        runs.push_back({box.rect.left(), box.rect.right() + 1, y, std::max(1, int(metrics.lineWidth())), box.link, box.colour});
    }
    return runs;
}

} // namespace

void CartivoHtmlDrawer::draw(QPainter& painter, const QRect& rect) const
{
    painter.save();
    painter.translate(rect.topLeft());
    painter.setRenderHint(QPainter::Antialiasing);
    // Underline runs are painted first, from the whole box list.
    for (const UnderlineRun& run : underlineRuns(m_boxes))
        painter.fillRect(QRect(run.left, run.y, run.right - run.left, run.thickness), run.colour);
    for (const Box& box : m_boxes) {
        switch (box.kind) {
        case Box::Kind::Fill:
            painter.fillRect(box.rect, box.colour);
            break;
        case Box::Kind::Rule:
            painter.fillRect(box.rect, box.colour);
            break;
        case Box::Kind::Image: {
            const bool hot = box.link >= 0 && box.link == m_hovered;
            // Greyed images paint at 0.45 opacity, except while hotNormal is set and the pointer
            // is over their link.
            painter.setOpacity(box.greyed && !(hot && box.hotNormal) ? 0.45 : 1.0);
            paintResource(painter, box.image, box.rect);
            painter.setOpacity(1.0);
            break;
        }
        case Box::Kind::Border: {
            // The lines lie inside the box: a pen as wide as the border along its middle.
            const double half = box.lineWidth / 2.0;
            painter.setPen(QPen(box.colour, box.lineWidth, box.lineStyle, Qt::SquareCap, Qt::MiterJoin));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(QRectF(box.rect).adjusted(half, half, -half, -half));
            break;
        }
        case Box::Kind::Text: {
            // The underline is drawn above, in runs.
            QFont font = box.font;
            font.setUnderline(false);
            painter.setFont(font);
            painter.setPen(box.colour);
            // TextDontClip lets glyphs overhang the measured rectangle.
            painter.drawText(box.rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, box.text);
            break;
        }
        }
    }
    painter.restore();
}

int CartivoHtmlDrawer::ensureContrast(const QColor& background, double minimum)
{
    int changed = 0;
    for (Box& box : m_boxes) {
        if (box.kind != Box::Kind::Text)
            continue;
        // Only text colours are adjusted, fills, rules and borders keep theirs; the count returned
        // is how many boxes changed.
        const QColor readable = Html::readableColour(box.colour, background, minimum);
        if (readable != box.colour) {
            box.colour = readable;
            ++changed;
        }
    }
    return changed;
}

int CartivoHtmlDrawer::hitTest(QPoint point) const
{
    // The first box in list order that belongs to a link and contains the point decides, else -1;
    // the point is in layout coordinates, without draw's rect offset.
    for (const Box& box : m_boxes)
        if (box.link >= 0 && box.rect.contains(point))
            return box.link;
    return -1;
}

} // namespace Cartivo::App
