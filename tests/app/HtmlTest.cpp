// The rich text renderer: the parser on golden trees of the mark-up the
// program uses, malformed input, style values, and the layout of tables,
// links and wrapping measured with real fonts on the offscreen platform.

#include "app/Alerts.h"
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
#include <string>

namespace Cartivo::App {
namespace {

using namespace Html;

std::filesystem::path dataFile(const char* name)
{
    return Test::sourceDir() / "tests" / "data" / "app" / name;
}

// Every mark-up text the program renders, by a name for the golden file.
std::vector<std::pair<std::string, std::string>> programMarkup()
{
    std::vector<std::pair<std::string, std::string>> markup;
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
    std::ifstream golden(dataFile("html_trees.txt"));
    ASSERT_TRUE(golden) << dataFile("html_trees.txt");
    std::map<std::string, std::string> expected;
    for (std::string line; std::getline(golden, line);) {
        const auto tab = line.find('\t');
        if (!line.empty() && line[0] != '#' && tab != std::string::npos)
            expected[line.substr(0, tab)] = line.substr(tab + 1);
    }
    for (const auto& [name, markup] : programMarkup()) {
        EXPECT_TRUE(expected.count(name)) << "missing from the golden file:\n" << name << '\t' << dumpTree(parseHtml(markup));
        if (expected.count(name)) {
            EXPECT_EQ(dumpTree(parseHtml(markup)), expected[name]) << name;
        }
    }
}

TEST(HtmlParser, InputRulesAndEntities)
{
    EXPECT_EQ(prepareMarkup("a\r\nb\tc", false), "abc");
    EXPECT_EQ(prepareMarkup("a\r\nb\tc", true), "a<br>b<t>c");
    EXPECT_EQ(prepareMarkup("&amp;&gt;&quot;&nbsp;&copy;&euro;&trade;&unknown;", false), "&>\" \xC2\xA9\xE2\x82\xAC\xE2\x84\xA2&unknown;");
    // The entities around a b are text and turn nothing bold.
    EXPECT_EQ(dumpTree(parseHtml("&lt;b&gt;x")), "(: \"<b>x\")");
    EXPECT_EQ(dumpTree(parseHtml("line\none", true)), "(: \"line\" (br) \"one\")");
}

TEST(HtmlParser, MalformedMarkupNeverFails)
{
    struct Case {
        const char* input;
        const char* tree;
    };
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

    const LengthBase base{200, 16, 8, 96};
    struct Case {
        const char* text;
        std::optional<double> pixels;
    };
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
    drawer.prepare("alpha-beta,gamma", 1000);
    EXPECT_EQ(boxesOf(drawer, "alpha-").size(), 1u);
    EXPECT_EQ(boxesOf(drawer, "beta,").size(), 1u);
    EXPECT_EQ(boxesOf(drawer, "gamma").size(), 1u);
    const int lineWidth = drawer.size().width();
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
            blue += c.blue() > 200 && c.red() < 80 && c.green() < 80;
            orange += c.red() > 200 && c.green() > 100 && c.green() < 190 && c.blue() < 60;
        }
    EXPECT_GT(blue, 10);   // the rule and the link
    EXPECT_GT(orange, 10); // the h3 title
}

} // namespace
} // namespace Cartivo::App
