// The rich text renderer: the parser on golden trees of the mark-up the
// program uses, malformed input, style values, and the layout of tables,
// links and wrapping measured with real fonts on the offscreen platform.

#include "app/Alerts.h"
#include "app/StringTable.h"
#include "app/html/CartivoHtmlDrawer.h"
#include "platform/clock/FakeClock.h"
#include "support/TempRoot.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace Cartivo::App {
namespace {

using namespace Html;

std::filesystem::path dataFile(const char* name)
{
    // Golden files are read from the source tree under tests/data/app.
    return Test::sourceDir() / "tests" / "data" / "app" / name;
}

// Every mark-up text the program renders, by a name for the golden file.
std::vector<std::pair<std::string, std::string>> programMarkup()
{
    std::vector<std::pair<std::string, std::string>> markup;
    // Each entry pairs a golden-file name with its mark-up. System status codes 0 to 20 add only
    // the codes that have a text, so a new alert text needs a new golden line.
    markup.emplace_back("template", popupTemplate("Warning", "%s"));
    for (int ss = 0; ss <= 20; ++ss)
        if (const std::string_view text = systemStatusAlertText(ss); !text.empty())
            markup.emplace_back("ss" + std::to_string(ss), std::string(text));
    markup.emplace_back("charge", chargeAlertText(30));
    markup.emplace_back("lost", std::string(LostConnectionText));
    markup.emplace_back("restored", std::string(ConnectionRestoredText));
    markup.emplace_back("replace", std::string(ReplaceBatteryText));
    markup.emplace_back("drawer41", drawerOpenTooLongText(20));
    for (int code : {42, 144, 145})
        markup.emplace_back("drawer" + std::to_string(code), drawerAlertFor(code, {false, true, 0}).text);
    return markup;
}

TEST(HtmlParser, TreesOfTheProgramsMarkupMatchTheGoldenFile)
{
    // A golden line is a name, a tab and the tree as dumpTree prints it. Empty lines, lines
    // starting with # and lines without a tab are skipped.
    std::ifstream golden(dataFile("html_trees.txt"));
    ASSERT_TRUE(golden) << dataFile("html_trees.txt");
    std::map<std::string, std::string> expected;
    for (std::string line; std::getline(golden, line);) {
        const auto tab = line.find('\t');
        if (!line.empty() && line[0] != '#' && tab != std::string::npos)
            expected[line.substr(0, tab)] = line.substr(tab + 1);
    }
    for (const auto& [name, markup] : programMarkup()) {
        // A name missing from the file fails with its tree printed in golden-file form, ready to
        // be added.
        EXPECT_TRUE(expected.count(name)) << "missing from the golden file:\n" << name << '\t' << dumpTree(parseHtml(markup));
        if (expected.count(name)) {
            EXPECT_EQ(dumpTree(parseHtml(markup)), expected[name]) << name;
        }
    }
}

TEST(HtmlParser, InputRulesAndEntities)
{
    // Without conversion, CR, LF and tab are dropped. With it, a CRLF pair becomes one <br> and a
    // tab becomes <t>.
    EXPECT_EQ(prepareMarkup("a\r\nb\tc", false), "abc");
    EXPECT_EQ(prepareMarkup("a\r\nb\tc", true), "a<br>b<t>c");
    // Known entities become their UTF-8 text, with &nbsp; as a plain space; an unknown entity is
    // kept as written.
    EXPECT_EQ(prepareMarkup("&amp;&gt;&quot;&nbsp;&copy;&euro;&trade;&unknown;", false), "&>\" \xC2\xA9\xE2\x82\xAC\xE2\x84\xA2&unknown;");
    // The entities around a b are text and turn nothing bold.
    EXPECT_EQ(dumpTree(parseHtml("&lt;b&gt;x")), "(: \"<b>x\")");
    // With its flag set, parseHtml turns a newline into a br element.
    EXPECT_EQ(dumpTree(parseHtml("line\none", true)), "(: \"line\" (br) \"one\")");
}

TEST(HtmlParser, MalformedMarkupNeverFails)
{
    struct Case {
        const char* input;
        const char* tree;
    };
    // A dumped tree reads (tag attributes: children). A lone < is text, and a closing tag closes
    // everything opened inside it. A stray close or an unknown tag disappears while its content
    // stays, and an unclosed tag lasts to the end. A tag cut short or an unterminated quote stays
    // literal text. Tag and attribute names are lower-cased. A new td or tr closes the open one,
    // and </table> closes them all.
    const Case cases[] = {
        {"a < b", "(: \"a < b\")"},
        {"<b>bold<i>both</b>after", "(: (b: \"bold\" (i: \"both\")) \"after\")"},
        {"</b>stray", "(: \"stray\")"},
        {"<blink>kept</blink>", "(: \"kept\")"},
        {"<font color=red>open", "(: (font color=red: \"open\"))"},
        {"<a href='x>never closed", "(: \"<a href='x>never closed\")"},
        {"<b", "(: \"<b\")"},
        {"<>", "(: \"<>\")"},
        {"<B CLASS=\"x y\" Flag>t</B>", "(: (b class=x y flag: \"t\"))"},
        {"<table><tr><td>1<td>2<tr><td>3</table>x",
         "(: (table: (tr: (td: \"1\") (td: \"2\")) (tr: (td: \"3\"))) \"x\")"},
        {"<td><b>in</td>out", "(: (td: (b: \"in\")) \"out\")"},
        {"<br/><icon idres=128/>", "(: (br) (icon idres=128))"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dumpTree(parseHtml(c.input)), c.tree) << c.input;
}

TEST(HtmlStyle, ColoursLengthsAndFontSizes)
{
    // Hash colours need exactly six digits. A bare or 0x number is read as 0x00BBGGRR, so 255 is
    // red and 0xFF0000 is blue. Colour names match in any case, and system names such as
    // infobackground take the palette's role.
    const QPalette palette = QApplication::palette();
    EXPECT_EQ(parseColour("#ff9900", palette), QColor(255, 153, 0));
    EXPECT_EQ(parseColour("#ff99", palette), std::nullopt); // keeps the default colour
    EXPECT_EQ(parseColour("#ff99001", palette), std::nullopt);
    EXPECT_EQ(parseColour("255", palette), QColor(255, 0, 0)); // 0x00BBGGRR
    EXPECT_EQ(parseColour("0xFF0000", palette), QColor(0, 0, 255));
    EXPECT_EQ(parseColour("blue", palette), QColor(0, 0, 255));
    EXPECT_EQ(parseColour("lightgrey", palette), QColor(211, 211, 211));
    EXPECT_EQ(parseColour("YellowGreen", palette), QColor(154, 205, 50));
    EXPECT_EQ(parseColour("infobackground", palette), palette.color(QPalette::ToolTipBase));
    EXPECT_EQ(parseColour("nonsense", palette), std::nullopt);

    // By the cases: percentages and signed values are relative to 200, an em is 16 px, an ex is 8
    // px and an inch is 96 px.
    const LengthBase base{200, 16, 8, 96};
    struct Case {
        const char* text;
        std::optional<double> pixels;
    };
    // 2.54 cm, 25.4 mm, 72 pt and 6 pc are each one inch, 96 px, and a bare number is pixels. An
    // unknown unit, empty text or a unit alone gives nullopt.
    const Case lengths[] = {{"50%", 100}, {"+10", 210}, {"-10", 190}, {"12px", 12}, {"2em", 32}, {"2ex", 16},
                            {"1in", 96},  {"2.54cm", 96}, {"25.4mm", 96}, {"72pt", 96}, {"6pc", 96}, {"7", 7},
                            {"7qq", std::nullopt}, {"", std::nullopt}, {"px", std::nullopt}};
    for (const Case& c : lengths) {
        const auto pixels = parseLength(c.text, base);
        ASSERT_EQ(pixels.has_value(), c.pixels.has_value()) << c.text;
        if (pixels) {
            EXPECT_NEAR(*pixels, *c.pixels, 1e-9) << c.text;
        }
    }

    // Font sizes are in points from a 10 pt base at 96 dpi. 1 to 7 are a fixed scale (1 is 8, 3 is
    // 12, 7 is 36). Percent and em scale the base: 150% is 15 and 2em is 20. 16px is 16 × 72 / 96
    // = 12 pt. A bare 10 is taken as pixels, giving 7.5.
    const Case sizes[] = {{"3", 12}, {"1", 8}, {"7", 36}, {"150%", 15}, {"+2", 12}, {"12pt", 12}, {"16px", 12},
                          {"2em", 20}, {"10", 7.5}, {"0", std::nullopt}, {"big", std::nullopt}};
    for (const Case& c : sizes) {
        const auto points = parseFontSize(c.text, 10, 96);
        ASSERT_EQ(points.has_value(), c.pixels.has_value()) << c.text;
        if (points) {
            EXPECT_NEAR(*points, *c.pixels, 1e-9) << c.text;
        }
    }
}

TEST(HtmlStyle, BuiltInSheetAndExtraRules)
{
    CartivoHtmlDrawer drawer;
    // One box per element, styled by the built-in sheet. The comment class is green italic, h3 is
    // orange bold 12 pt, a link is blue and underlined, and code is dark red.
    drawer.prepare("<font class=cpp-comment>c</font><h3>t</h3><a href=x>l</a><code>k</code>", 1000);
    const auto& boxes = drawer.boxes();
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].colour, QColor(0, 128, 0));
    EXPECT_TRUE(boxes[0].font.italic());
    EXPECT_EQ(boxes[1].colour, QColor(255, 153, 0));
    EXPECT_TRUE(boxes[1].font.bold());
    EXPECT_DOUBLE_EQ(boxes[1].font.pointSizeF(), 12.0);
    EXPECT_EQ(boxes[2].colour, QColor(0, 0, 255));
    EXPECT_TRUE(boxes[2].font.underline());
    EXPECT_EQ(boxes[3].colour, QColor(0x99, 0, 0));

    // setStyleSheet adds rules that class attributes select. A five-digit colour is rejected, so
    // that text keeps the default black.
    drawer.setStyleSheet(".alarm { color: #ff0000; font-weight: bold; }");
    drawer.prepare("<span class=\"alarm\">x</span><font color=#12345>y</font>", 1000);
    EXPECT_EQ(drawer.boxes()[0].colour, QColor(255, 0, 0));
    EXPECT_TRUE(drawer.boxes()[0].font.bold());
    EXPECT_EQ(drawer.boxes()[1].colour, QColor(Qt::black)); // a bad colour keeps the default
}

// The text boxes of `drawer` whose text is `text`.
std::vector<QRect> boxesOf(const CartivoHtmlDrawer& drawer, const QString& text)
{
    std::vector<QRect> rects;
    for (const auto& box : drawer.boxes())
        if (box.kind == CartivoHtmlDrawer::Box::Kind::Text && box.text == text)
            rects.push_back(box.rect);
    return rects;
}

TEST(HtmlLayout, TableWithColspanAtTwoWidths)
{
    const char* markup = "<table cellpadding=2><tr><td>Alpha</td><td>Beta</td></tr>"
                         "<tr><td colspan=2>one two three four five six</td></tr></table>";
    CartivoHtmlDrawer drawer;
    // cellpadding 2 places Alpha 2 px in, and at 2000 px the spanning cell lies on one line across
    // both columns.
    const QSize wide = drawer.prepare(markup, 2000);
    const QRect alpha = boxesOf(drawer, "Alpha").at(0);
    const QRect beta = boxesOf(drawer, "Beta").at(0);
    const QRect one = boxesOf(drawer, "one").at(0);
    const QRect six = boxesOf(drawer, "six").at(0);
    EXPECT_EQ(alpha.left(), 2);
    EXPECT_GT(beta.left(), alpha.right());
    EXPECT_EQ(beta.top(), alpha.top());
    EXPECT_GT(one.top(), alpha.bottom());
    EXPECT_EQ(six.top(), one.top()); // the spanning cell takes both columns' width: one line
    EXPECT_GT(six.right(), beta.left());
    EXPECT_LE(wide.width(), 2000);

    // Half the spanning text's width forces a wrap. The table may exceed the limit only by what
    // the two cells need: their texts plus 2 px padding on each side of each, 8 in all.
    const QSize narrow = drawer.prepare(markup, six.right() / 2);
    const QRect oneNarrow = boxesOf(drawer, "one").at(0);
    const QRect sixNarrow = boxesOf(drawer, "six").at(0);
    EXPECT_GT(sixNarrow.top(), oneNarrow.top()); // wrapped
    EXPECT_GT(narrow.height(), wide.height());
    EXPECT_LE(narrow.width(), std::max(six.right() / 2, boxesOf(drawer, "Alpha").at(0).width() + boxesOf(drawer, "Beta").at(0).width() + 8));
}

TEST(HtmlLayout, WrapsAfterBlanksAndPunctuationAndAligns)
{
    CartivoHtmlDrawer drawer;
    // Lines may break after a hyphen or comma, so each piece is its own box even when all fit on
    // one line.
    drawer.prepare("alpha-beta,gamma", 1000);
    EXPECT_EQ(boxesOf(drawer, "alpha-").size(), 1u);
    EXPECT_EQ(boxesOf(drawer, "beta,").size(), 1u);
    EXPECT_EQ(boxesOf(drawer, "gamma").size(), 1u);
    const int lineWidth = drawer.size().width();
    // At four times the text's width, centred text sits on the middle within 2 px. Right-aligned
    // text ends on pixel width - 1, since QRect::right is inclusive.
    drawer.prepare("<center>mid</center><br><right>end</right>", lineWidth * 4);
    const QRect mid = boxesOf(drawer, "mid").at(0);
    const QRect end = boxesOf(drawer, "end").at(0);
    EXPECT_NEAR(mid.center().x(), lineWidth * 2, 2);
    EXPECT_EQ(end.right(), lineWidth * 4 - 1);
    EXPECT_GT(end.top(), mid.top());
}

TEST(HtmlLayout, LinksAreHitTested)
{
    CartivoHtmlDrawer drawer;
    // Links are numbered in order of appearance, and hitTest returns that number or -1 outside
    // every link. An icon takes idres as its image and its size from the attributes, style=g greys
    // it, and inside a link it hits that link.
    drawer.prepare("Click <a href=\"::/main_screen_access.htm\">Over Temperature</a> or <a msg=\"close\"><icon idres=212 width=16 height=16 style=g hotstyle></a>", 1000);
    ASSERT_EQ(drawer.links().size(), 2u);
    EXPECT_EQ(drawer.links()[0].href, "::/main_screen_access.htm");
    EXPECT_EQ(drawer.links()[1].msg, "close");
    EXPECT_EQ(drawer.hitTest(boxesOf(drawer, "Temperature").at(0).center()), 0);
    EXPECT_EQ(drawer.hitTest(boxesOf(drawer, "Click").at(0).center()), -1);
    const auto icon = std::find_if(drawer.boxes().begin(), drawer.boxes().end(),
                                   [](const auto& b) { return b.kind == CartivoHtmlDrawer::Box::Kind::Image; });
    ASSERT_NE(icon, drawer.boxes().end());
    EXPECT_EQ(icon->rect.size(), QSize(16, 16));
    EXPECT_EQ(icon->image, 212);
    EXPECT_TRUE(icon->greyed);
    EXPECT_EQ(drawer.hitTest(icon->rect.center()), 1);
    EXPECT_EQ(drawer.hitTest({-5, -5}), -1);
}

TEST(HtmlLayout, DrawsThePopUpMarkup)
{
    Platform::FakeClock clock;
    AlertList list;
    // One system status alert in the pop-up template, drawn at 400 px over white so its pixels can
    // be counted by colour.
    list.add(std::make_shared<StaticAlertMessage>(std::string(systemStatusAlertText(2)), clock));
    CartivoHtmlDrawer drawer;
    const QSize size = drawer.prepare(list.popupMarkup(), 400);
    ASSERT_GT(size.width(), 100);
    ASSERT_GT(size.height(), 40);
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    drawer.draw(painter, QRect(QPoint(0, 0), size));
    painter.end();
    int blue = 0;
    int orange = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Loose thresholds, so anti-aliased edges of blue and orange text still count.
            blue += c.blue() > 200 && c.red() < 80 && c.green() < 80;
            orange += c.red() > 200 && c.green() > 100 && c.green() < 190 && c.blue() < 60;
        }
    EXPECT_GT(blue, 10);   // the rule and the link
    EXPECT_GT(orange, 10); // the h3 title
}

TEST(HtmlLayout, ALinksUnderlineRunsUnbrokenAcrossItsBlanks)
{
    for (const char* markup : {"<a href=\"::/main_screen_access.htm\">BBC Not Connected Fault</a>",
                               "<justify><a href=x>one two three four five six seven eight nine ten</a> end of it</justify>"}) {
        CartivoHtmlDrawer drawer;
        // At 220 px the link wraps and the justified paragraph stretches its blanks. The image
        // gets extra room so the underline below the last line falls inside it.
        const QSize size = drawer.prepare(markup, 220);
        QImage image(size + QSize(2, 4), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        drawer.draw(painter, QRect(QPoint(0, 0), size));
        painter.end();
        // Per line of the link: from its first word's left to its last word's
        // right, a blue line under the words without a gap.
        std::map<int, std::pair<int, int>> lines; // top -> left, right
        for (const auto& box : drawer.boxes())
            if (box.kind == CartivoHtmlDrawer::Box::Kind::Text && box.link >= 0 && !box.text.trimmed().isEmpty()) {
                auto [it, fresh] = lines.try_emplace(box.rect.top(), box.rect.left(), box.rect.right());
                it->second.first = std::min(it->second.first, box.rect.left());
                it->second.second = std::max(it->second.second, box.rect.right());
            }
        ASSERT_FALSE(lines.empty()) << markup;
        const QFontMetrics metrics(drawer.boxes().front().font);
        for (const auto& [top, span] : lines) {
            // The underline row is the line's top plus the ascent plus the font's underline
            // position, at least 1. Every pixel between the first and last link word on the line
            // must be blue.
            const int y = top + metrics.ascent() + std::max(1, metrics.underlinePos());
            int gaps = 0;
            for (int x = span.first + 1; x < span.second; ++x) {
                const QColor c = image.pixelColor(x, y);
                gaps += !(c.blue() > 150 && c.red() < 120 && c.green() < 120);
            }
            EXPECT_EQ(gaps, 0) << markup << " line at " << top;
        }
    }
}

TEST(HtmlStyle, ContrastRatiosAndReadableColours)
{
    // Black on white gives the top ratio, 21, and a colour on itself gives the lowest, 1.
    EXPECT_NEAR(Html::contrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(Html::contrastRatio(Qt::white, Qt::white), 1.0, 1e-9);
    const QColor infoBackground(0xff, 0xff, 0xdc);
    // Green text of the alerts reads well enough and keeps its colour; the orange title does not.
    EXPECT_GE(Html::contrastRatio(QColor(0, 128, 0), infoBackground), 4.5);
    // A colour that already meets the ratio is returned unchanged. One that misses is darkened
    // just far enough: it ends under 4.7 and within 2 of its hue.
    EXPECT_EQ(Html::readableColour(QColor(0, 128, 0), infoBackground, 4.5), QColor(0, 128, 0));
    EXPECT_LT(Html::contrastRatio(QColor(0xff, 0x99, 0), infoBackground), 4.5);
    const QColor title = Html::readableColour(QColor(0xff, 0x99, 0), infoBackground, 4.5);
    EXPECT_GE(Html::contrastRatio(title, infoBackground), 4.5);
    EXPECT_LT(Html::contrastRatio(title, infoBackground), 4.7); // no darker than it needs
    EXPECT_NEAR(title.hue(), QColor(0xff, 0x99, 0).hue(), 2); // the same orange, darker
    // On a dark background the text is lightened instead.
    const QColor onDark = Html::readableColour(QColor(0, 0, 128), QColor(30, 30, 30), 4.5);
    EXPECT_GE(Html::contrastRatio(onDark, QColor(30, 30, 30)), 4.5);

    CartivoHtmlDrawer drawer;
    drawer.prepare("<h3>t</h3><font class=cpp-comment>c</font><a href=x>l</a>", 1000);
    // ensureContrast applies the same rule to every box and returns how many it changed: only the
    // h3 title, since the green and the blue already pass.
    EXPECT_EQ(drawer.ensureContrast(infoBackground, 4.5), 1); // only the title
    EXPECT_EQ(drawer.boxes()[0].colour, title);
    EXPECT_EQ(drawer.boxes()[1].colour, QColor(0, 128, 0));
    EXPECT_EQ(drawer.boxes()[2].colour, QColor(0, 0, 255));
}

TEST(HtmlStyle, BoxProperties)
{
    const QPalette palette = QApplication::palette();
    const LengthBase base{200, 16, 8, 96};
    struct Case {
        const char* declarations;
        BoxStyle expected;
    };
    // Edges are top, right, bottom, left. One value sets all four, two set vertical then
    // horizontal, and three set top, both sides, then bottom, so 0.5em 1 2 is 8, 1, 2, 1 with a 16
    // px em. Five values, an unknown word, a negative width, an unknown style or a short colour
    // leave the property unset. thick is 5 px, and text-align ignores case.
    const Case cases[] = {
        {"margin: 4px", {Edges{4, 4, 4, 4}, {}, {}, {}, {}, {}}},
        {"margin: 1 2 3 4", {Edges{1, 2, 3, 4}, {}, {}, {}, {}, {}}},
        {"padding: 1px 2px", {{}, Edges{1, 2, 1, 2}, {}, {}, {}, {}}},
        {"padding: 0.5em 1 2", {{}, Edges{8, 1, 2, 1}, {}, {}, {}, {}}},
        {"padding: 1 2 3 4 5; margin: wide", {}}, // bad values leave the property unset
        {"border-width: thick; border-style: dashed", {{}, {}, 5, {}, Qt::DashLine, {}}},
        {"border-width: 2px; border-style: none; border-color: red", {{}, {}, 2, QColor(255, 0, 0), Qt::NoPen, {}}},
        {"border-width: -3; border-style: wavy; border-color: #12", {}},
        {"text-align: justify", {{}, {}, {}, {}, {}, TextAlign::Justify}},
        {"text-align: CENTER", {{}, {}, {}, {}, {}, TextAlign::Center}},
    };
    for (const Case& c : cases) {
        BoxStyle box;
        applyBoxDeclarations(box, parseDeclarations(c.declarations), palette, base);
        EXPECT_EQ(box.margin, c.expected.margin) << c.declarations;
        EXPECT_EQ(box.padding, c.expected.padding) << c.declarations;
        EXPECT_EQ(box.borderWidth, c.expected.borderWidth) << c.declarations;
        EXPECT_EQ(box.borderColour, c.expected.borderColour) << c.declarations;
        EXPECT_EQ(box.borderStyle, c.expected.borderStyle) << c.declarations;
        EXPECT_EQ(box.textAlign, c.expected.textAlign) << c.declarations;
    }
}

std::vector<CartivoHtmlDrawer::Box> bordersOf(const CartivoHtmlDrawer& drawer)
{
    std::vector<CartivoHtmlDrawer::Box> borders;
    for (const auto& box : drawer.boxes())
        if (box.kind == CartivoHtmlDrawer::Box::Kind::Border)
            borders.push_back(box);
    return borders;
}

QImage drawn(const CartivoHtmlDrawer& drawer)
{
    // Drawn at the drawer's own size over white, so untouched pixels compare equal to white.
    QImage image(drawer.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    drawer.draw(painter, QRect(QPoint(0, 0), drawer.size()));
    painter.end();
    return image;
}

TEST(HtmlLayout, TableBorderFramesTheTableAndEveryCell)
{
    CartivoHtmlDrawer drawer;
    drawer.prepare("<table cellpadding=3><tr><td>A</td><td>B</td></tr></table>", 400);
    // Without a border attribute no frames are made; A's position is kept to measure the framed
    // layout against.
    EXPECT_TRUE(bordersOf(drawer).empty());
    const QRect plainA = boxesOf(drawer, "A").at(0);

    const QSize size = drawer.prepare("<table border=2 cellpadding=3><tr><td>A</td><td>B</td></tr></table>", 400);
    const auto borders = bordersOf(drawer);
    // Cells are framed before the table, whose frame takes the whole size at width 2. Each cell's
    // line is 1 px, the first starting just inside the frame at 2, 2, and the second cell starts
    // at the first's right + 1.
    ASSERT_EQ(borders.size(), 3u); // two cells, then the table
    const QRect a = boxesOf(drawer, "A").at(0);
    const QRect b = boxesOf(drawer, "B").at(0);
    EXPECT_EQ(borders[2].rect, QRect(QPoint(0, 0), size));
    EXPECT_EQ(borders[2].lineWidth, 2);
    EXPECT_EQ(borders[0].lineWidth, 1);
    EXPECT_EQ(borders[0].rect.topLeft(), QPoint(2, 2));
    EXPECT_EQ(borders[1].rect.left(), borders[0].rect.right() + 1);
    EXPECT_EQ(borders[1].rect.right(), size.width() - 3);
    EXPECT_EQ(a.topLeft(), plainA.topLeft() + QPoint(3, 3)); // inside the frame (2) and the cell's line (1)
    EXPECT_EQ(b.left(), borders[1].rect.left() + 1 + 3);

    const QImage image = drawn(drawer);
    const int y = a.center().y();
    const QColor grey(128, 128, 128);
    // Along A's row, x 0 and 1 are the 2 px table frame in the default grey 128, and x 2 is the
    // cell's line.
    EXPECT_EQ(image.pixelColor(0, y), grey);
    EXPECT_EQ(image.pixelColor(1, y), grey);
    EXPECT_EQ(image.pixelColor(2, y), grey); // the cell's own line
    EXPECT_EQ(image.pixelColor(3, y), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(borders[1].rect.left(), y), grey);
    EXPECT_EQ(image.pixelColor(size.width() - 1, y), grey);
    EXPECT_EQ(image.pixelColor(a.center().x(), 0), grey);
    EXPECT_EQ(image.pixelColor(a.center().x(), size.height() - 1), grey);

    // A cell's own border style wins over the table's attribute.
    drawer.prepare("<table border=1 bordercolor=blue><tr><td style=\"border-width:3px; border-color:red; border-style:dashed\">A</td>"
                   "<td style=\"border-style:none\">B</td></tr></table>",
                   400);
    // The first cell's style replaces its line with 3 px red dashes. border-style:none removes the
    // second cell's line, so only two borders remain and B starts right after the first cell.
    const auto styled = bordersOf(drawer);
    ASSERT_EQ(styled.size(), 2u);
    EXPECT_EQ(styled[0].lineWidth, 3);
    EXPECT_EQ(styled[0].colour, QColor(255, 0, 0));
    EXPECT_EQ(styled[0].lineStyle, Qt::DashLine);
    EXPECT_EQ(styled[1].colour, QColor(0, 0, 255)); // the table's frame
    EXPECT_EQ(boxesOf(drawer, "B").at(0).left(), styled[0].rect.right() + 1);
}

TEST(HtmlLayout, MarginPaddingAndBorderMakeABlock)
{
    CartivoHtmlDrawer drawer;
    // A span with margin, padding and a border becomes a block on its own line, as wide as the
    // layout less its margins.
    drawer.prepare("x<span style=\"margin: 5px; padding: 3px; border-width: 2px; border-color: #ff0000\">inner</span>y", 300);
    const QRect x = boxesOf(drawer, "x").at(0);
    const QRect inner = boxesOf(drawer, "inner").at(0);
    const QRect y = boxesOf(drawer, "y").at(0);
    const auto borders = bordersOf(drawer);
    ASSERT_EQ(borders.size(), 1u);
    const QRect frame = borders[0].rect;
    // The frame starts at x 5 after the margin and 5 px below the x line. Its width is 300 - 2 × 5
    // = 290, and its height is the text plus 3 px padding and 2 px border on each side.
    EXPECT_EQ(frame, QRect(5, x.bottom() + 1 + 5, 300 - 10, inner.height() + 2 * 3 + 2 * 2));
    EXPECT_EQ(inner.topLeft(), frame.topLeft() + QPoint(2 + 3, 2 + 3));
    EXPECT_EQ(y.top(), frame.bottom() + 1 + 5);
    EXPECT_EQ(y.left(), 0);
    EXPECT_EQ(drawer.size().width(), 300);

    const QImage image = drawn(drawer);
    const int middle = inner.center().y();
    EXPECT_EQ(image.pixelColor(4, middle), QColor(Qt::white)); // margin
    // Border pixels are at 5 and 6, with padding from 7; the right edge is 5 + 290 - 1 = 294, and
    // the margin starts at 295.
    EXPECT_EQ(image.pixelColor(5, middle), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(6, middle), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(7, middle), QColor(Qt::white)); // padding
    EXPECT_EQ(image.pixelColor(294, middle), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(295, middle), QColor(Qt::white));

    // From a class of the style sheet; padding alone draws no frame. While a
    // table measures its cells the block is as wide as its content.
    drawer.setStyleSheet(".boxed { padding: 4px; }");
    drawer.prepare("<table><tr><td><span class=boxed>in</span></td><td>out</td></tr></table>", 300);
    EXPECT_TRUE(bordersOf(drawer).empty());
    const QRect in = boxesOf(drawer, "in").at(0);
    // Inside a cell the block shrinks to its content. Padding 4 puts in at 4, 4 and pushes out 4
    // px past in's right edge.
    EXPECT_EQ(in.topLeft(), QPoint(4, 4));
    EXPECT_EQ(boxesOf(drawer, "out").at(0).left(), in.right() + 1 + 4);

    // Absurd lengths are taken as 4096 pixels: the sums stay sane.
    const QSize huge = drawer.prepare("<table border=1e30 cellpadding=9e99><tr><td style=\"padding: 1e30px\">a</td></tr></table>"
                                      "<span style=\"margin: 1e300px; border-width: 1e30px\">b</span>",
                                      300);
    // The table frame, the cell padding and the span's border are all clamped to 4096. A cell's
    // line stays 1 px, so a starts at 4096 + 1 + 4096.
    const auto clamped = bordersOf(drawer);
    ASSERT_EQ(clamped.size(), 3u); // the cell's line, the table's frame, the span's frame
    EXPECT_EQ(clamped[0].lineWidth, 1);
    EXPECT_EQ(clamped[1].lineWidth, 4096);
    EXPECT_EQ(clamped[2].lineWidth, 4096);
    EXPECT_EQ(boxesOf(drawer, "a").at(0).left(), 4096 + 1 + 4096);
    EXPECT_GT(huge.height(), 4 * 4096);
    EXPECT_LT(huge.height(), 20 * 4096);
}

TEST(HtmlLayout, JustifiedLinesFillTheWidthButTheLastLine)
{
    const std::string words = "one two three four five six seven eight nine ten eleven twelve thirteen fourteen";
    CartivoHtmlDrawer drawer;
    // At 65536 px the words lie on one line, giving their total width; two fifths of that makes
    // about three lines.
    drawer.prepare(words, 1 << 16);
    const int width = drawer.size().width() * 2 / 5; // about three lines
    for (const char* tag : {"justify", "span"}) {
        const bool justified = std::string(tag) == "justify";
        const std::string markup = justified ? "<justify>" + words + "<br>one two</justify>" : "<span style=\"text-align: justify\">" + words + "</span>";
        drawer.prepare(markup, width);
        std::map<int, std::pair<int, int>> lines; // top -> leftmost, rightmost
        for (const auto& box : drawer.boxes()) {
            auto [it, fresh] = lines.try_emplace(box.rect.top(), box.rect.left(), box.rect.right());
            it->second.first = std::min(it->second.first, box.rect.left());
            it->second.second = std::max(it->second.second, box.rect.right());
        }
        ASSERT_GE(lines.size(), 3u) << tag;
        auto last = std::prev(lines.end());
        for (auto it = lines.begin(); it != lines.end(); ++it) {
            EXPECT_EQ(it->second.first, 0) << tag;
            // A paragraph's last line stays short, and with a br inside the justify tag the line
            // before it also ends a paragraph. Every other line must reach width - 1.
            const bool lastOfParagraph = it == last || (justified && it == std::prev(last));
            if (lastOfParagraph)
                EXPECT_LT(it->second.second, width - 1) << tag << " line at " << it->first;
            else
                EXPECT_EQ(it->second.second, width - 1) << tag << " line at " << it->first;
        }
    }
    drawer.prepare("<left>" + words + "</left>", width);
    const int leftTwo = boxesOf(drawer, "two").at(0).left();
    drawer.prepare("<justify>" + words + "</justify>", width);
    // Justification stretches the blanks, so two lies further right than with left alignment.
    EXPECT_GT(boxesOf(drawer, "two").at(0).left(), leftTwo);
}

TEST(HtmlLayout, StringImagesDrawTheApplicationsOwnTexts)
{
    std::set<int> numbers;
    for (const StringEntry& entry : stringTable()) {
        // String numbers must be unique and texts non-empty; an unknown number yields an empty
        // string.
        EXPECT_TRUE(numbers.insert(entry.number).second) << entry.number;
        EXPECT_FALSE(entry.text.empty()) << entry.number;
    }
    EXPECT_EQ(findString(Str::EalFault), drawerAlertFor(145, {}).text);
    EXPECT_EQ(findString(Str::LostConnection), LostConnectionText);
    EXPECT_EQ(findString(4711), "");

    CartivoHtmlDrawer drawer;
    // A string element inserts its table text with the style around it: 1002 becomes the
    // lost-connection text in bold. An unknown idres and a bare string element insert nothing.
    drawer.prepare("<b>Alert: <string idres=1002></b> <string idres=4711><string>.", 1000);
    QString shown;
    for (const auto& box : drawer.boxes()) {
        ASSERT_EQ(box.kind, CartivoHtmlDrawer::Box::Kind::Text);
        // Boxes are joined with single blanks, except before the period.
        shown += (shown.isEmpty() || box.text == "." ? "" : " ") + box.text;
    }
    EXPECT_EQ(shown, "Alert: Lost connection to power supply.");
    for (const auto& box : drawer.boxes())
        EXPECT_EQ(box.font.bold(), box.text != ".") << box.text.toStdString(); // the string takes the style around it
    // index is accepted in place of idres.
    drawer.prepare("<string index=1007>", 1000);
    EXPECT_EQ(boxesOf(drawer, "EAL").size(), 1u);
}

} // namespace
} // namespace Cartivo::App
