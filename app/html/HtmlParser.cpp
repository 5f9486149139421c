/*
 * Turns the pop-up mark-up into a tree of Node values in two passes. First, prepareMarkup rewrites
 * the raw input, handling line endings, tabs and entities, into a normalised string. Then
 * parseMarkup scans that string, reads each tag with readTag and feeds text and tags to a
 * TreeBuilder, which keeps a stack of open elements. parseHtml chains the two, and the order
 * matters: entities such as "&lt;" become the "<<" escape that only parseMarkup understands.
 * Unknown tags are dropped while their content stays, and anything that is not a well-formed tag
 * is kept as text.
 */
#include "app/html/HtmlParser.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>

namespace Cartivo::App::Html {

namespace {

// Each name is matched, semicolon included, as a prefix at an "&"; an "&" that starts no listed
// name stays a plain "&". "&lt;" yields "<<" because parseMarkup reads a doubled "<" as one
// literal "<", so a decoded "<" can never open a tag.
struct Entity {
    std::string_view name;
    std::string_view replacement;
};
// The narrow code page's characters are written in UTF-8, which the rest of
// the application speaks.
constexpr std::array<Entity, 13> Entities{{
    {"&amp;", "&"},
    {"&bull;", "\xE2\x80\xA2"},
    {"&copy;", "\xC2\xA9"},
    {"&euro;", "\xE2\x82\xAC"},
    {"&gt;", ">"},
    {"&iquest;", "\xC2\xBF"},
    {"&lt;", "<<"},
    {"&nbsp;", " "},
    {"&para;", "\xC2\xB6"},
    {"&pound;", "\xC2\xA3"},
    {"&quot;", "\""},
    {"&reg;", "\xC2\xAE"},
    {"&trade;", "\xE2\x84\xA2"},
}};

// Only these names become elements. parseMarkup drops any other tag but keeps the text around it,
// so "<x>hi</x>" gives just "hi". Names are compared after lower-casing.
constexpr std::string_view KnownTags[] = {
    "a",     "b",      "baseline", "big",    "bmp",  "body",   "bottom", "br",  "center", "code", "em",
    "font",  "h1",     "h2",       "h3",     "h4",   "h5",     "h6",     "hr",  "i",      "icon", "ilst",
    "justify", "left", "middle",   "p",      "pre",  "right",  "s",      "small", "span", "strike", "string",
    "sub",   "sup",    "t",        "table",  "td",   "top",    "tr",     "u",   "vcenter"};

// These elements never get children: TreeBuilder::open appends them without pushing them on the
// stack, so text after "<br>" goes to the br's parent.
constexpr std::array<std::string_view, 7> EmptyTags{"br", "t", "hr", "bmp", "icon", "ilst", "string"};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Only tag names use this rule; readTag reads attribute names more loosely, up to a blank, "=",
// ">" or "<".
bool isNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' || c == '.';
}

// One tag read from the text: its name, whether it closes, its attributes.
struct Tag {
    std::string name;
    bool closing = false;
    std::vector<std::pair<std::string, std::string>> attributes;
};

// Reads a tag starting at text[pos] == '<'. Returns the position after '>'
// or npos when there is no well-formed tag here.
std::size_t readTag(std::string_view text, std::size_t pos, Tag& tag)
{
    // A tag name needs at least one name character right after "<" or "</", so neither "a < b" nor
    // "</ b>" is a tag. Attributes may be bare (empty value), quoted with either quote, or
    // unquoted up to a blank, ">", "<" or "/>". For example, "<A Href='t1' x>" gives the name "a"
    // with href="t1" and x="".
    std::size_t i = pos + 1;
    if (i < text.size() && text[i] == '/') {
        tag.closing = true;
        ++i;
    }
    const std::size_t nameStart = i;
    while (i < text.size() && isNameChar(text[i]))
        ++i;
    if (i == nameStart)
        return std::string_view::npos;
    tag.name = lower(text.substr(nameStart, i - nameStart));
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i]))
            ++i;
        if (i >= text.size())
            return std::string_view::npos;
        if (text[i] == '>')
            return i + 1;
        // A trailing "/>" ends the tag but marks it neither closing nor empty; only EmptyTags
        // decides whether an element takes content.
        if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '>')
            return i + 2;
        if (text[i] == '<')
            return std::string_view::npos; // a new tag starts: this one was never closed
        const std::size_t attrStart = i;
        while (i < text.size() && !isSpace(text[i]) && text[i] != '=' && text[i] != '>' && text[i] != '<')
            ++i;
        if (i == attrStart) {
            ++i; // a stray character: skip it
            continue;
        }
        std::string name = lower(text.substr(attrStart, i - attrStart));
        std::string value;
        while (i < text.size() && isSpace(text[i]))
            ++i;
        if (i < text.size() && text[i] == '=') {
            ++i;
            while (i < text.size() && isSpace(text[i]))
                ++i;
            if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
                const char quote = text[i++];
                const std::size_t end = text.find(quote, i);
                // An unterminated quote makes the whole tag invalid, so parseMarkup keeps its "<"
                // as text and scans on from the next character.
                if (end == std::string_view::npos)
                    return std::string_view::npos;
                value = std::string(text.substr(i, end - i));
                i = end + 1;
            } else {
                const std::size_t valueStart = i;
                while (i < text.size() && !isSpace(text[i]) && text[i] != '>' && text[i] != '<' &&
                       !(text[i] == '/' && i + 1 < text.size() && text[i + 1] == '>'))
                    ++i;
                value = std::string(text.substr(valueStart, i - valueStart));
            }
        }
        tag.attributes.emplace_back(std::move(name), std::move(value));
    }
    return std::string_view::npos;
}

// The stack always starts with the root, which close and closeWithin never pop because their loops
// stop at depth 1.
class TreeBuilder {
public:
    TreeBuilder() { m_stack.push_back(&m_root); }

    void text(std::string_view content)
    {
        if (content.empty())
            return;
        Node& top = *m_stack.back();
        // Consecutive text is merged into one node. With no i open, "x</i>y" flushes "x", the
        // stray close does nothing, and "y" is appended to "x".
        if (!top.children.empty() && top.children.back().kind == Node::Kind::Text) {
            top.children.back().text += content;
            return;
        }
        Node node;
        node.kind = Node::Kind::Text;
        node.text = std::string(content);
        top.children.push_back(std::move(node));
    }

    void open(Tag& tag)
    {
        // A new cell closes the open cell of its row, a new row the open row of its table.
        if (tag.name == "td")
            closeWithin("td", "tr");
        else if (tag.name == "tr")
            closeWithin("tr", "table");
        Node node;
        node.name = std::move(tag.name);
        node.attributes = std::move(tag.attributes);
        Node& top = *m_stack.back();
        top.children.push_back(std::move(node));
        if (!isEmptyTag(top.children.back().name))
            m_stack.push_back(&top.children.back());
    }

    void close(std::string_view name)
    {
        // Closes up to the innermost open element of that name; a table
        // boundary is never crossed by an inline closing tag.
        for (std::size_t depth = m_stack.size(); depth-- > 1;) {
            const std::string& open = m_stack[depth]->name;
            if (open == name) {
                m_stack.resize(depth);
                return;
            }
            if (open == "table" || ((open == "td" || open == "tr") && name != "table" && name != "tr"))
                return;
        }
    }

    // Unclosed elements need no handling, because every node already lives in the tree; only the
    // stack of pointers is dropped.
    Node take()
    {
        m_stack.clear();
        return std::move(m_root);
    }

private:
    // Closes an open `name` element if it lies above the innermost `boundary`.
    void closeWithin(std::string_view name, std::string_view boundary)
    {
        // A "<td>" while a cell of the same row is open closes that cell and everything inside it
        // before the new cell is appended. A td belonging to an outer table is not touched,
        // because the search stops at the innermost tr.
        for (std::size_t depth = m_stack.size(); depth-- > 1;) {
            const std::string& open = m_stack[depth]->name;
            if (open == boundary)
                return;
            if (open == name) {
                m_stack.resize(depth);
                return;
            }
        }
    }

    Node m_root;
    // Pointers into the tree: only the last child of each element is ever
    // open, and children are appended after it is closed, so they stay valid.
    std::vector<Node*> m_stack;
};

// Text is written as "..." and an element as "(name attr=value: child child)". The "=" is left out
// for an empty value and the ":" for an element without children, so "<b>hi</b>" dumps as (b:
// "hi").
void dump(const Node& node, std::string& out)
{
    if (node.kind == Node::Kind::Text) {
        out += '"';
        out += node.text;
        out += '"';
        return;
    }
    out += '(';
    out += node.name;
    for (const auto& [name, value] : node.attributes) {
        out += ' ';
        out += name;
        if (!value.empty()) {
            out += '=';
            out += value;
        }
    }
    if (!node.children.empty()) {
        out += ':';
        for (const Node& child : node.children) {
            out += ' ';
            dump(child, out);
        }
    }
    out += ')';
}

} // namespace

// A duplicate name is ignored because the first match wins. readTag lower-cased all names, so
// callers must pass a lower-case name; null means the attribute is absent.
const std::string* Node::attribute(std::string_view attributeName) const
{
    for (const auto& [name, value] : attributes)
        if (name == attributeName)
            return &value;
    return nullptr;
}

bool isKnownTag(std::string_view name) noexcept
{
    return std::find(std::begin(KnownTags), std::end(KnownTags), name) != std::end(KnownTags);
}

bool isEmptyTag(std::string_view name) noexcept
{
    return std::find(EmptyTags.begin(), EmptyTags.end(), name) != EmptyTags.end();
}

std::string prepareMarkup(std::string_view input, bool keepLineBreaks)
{
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size();) {
        const char c = input[i];
        // Carriage returns vanish. Newlines and tabs become the empty tags "br" and "t" only with
        // keepLineBreaks; otherwise they are dropped with no space left in their place, so "a\nb"
        // reads "ab".
        if (c == '\r') {
            ++i;
            continue;
        }
        if (c == '\n' || c == '\t') {
            if (keepLineBreaks)
                out += c == '\n' ? "<br>" : "<t>";
            ++i;
            continue;
        }
        if (c == '&') {
            const auto entity = std::find_if(Entities.begin(), Entities.end(),
                                             [&](const Entity& e) { return input.substr(i).starts_with(e.name); });
            if (entity != Entities.end()) {
                out += entity->replacement;
                i += entity->name.size();
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

Node parseMarkup(std::string_view text)
{
    TreeBuilder builder;
    std::string pending;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '<') {
            pending += text[i++];
            continue;
        }
        // This check runs before readTag, so "<<b>" yields the text "<b>" rather than a bold
        // element.
        if (i + 1 < text.size() && text[i + 1] == '<') { // an escaped "<"
            pending += '<';
            i += 2;
            continue;
        }
        Tag tag;
        const std::size_t end = readTag(text, i, tag);
        if (end == std::string_view::npos) {
            pending += text[i++]; // no tag here: the "<" is text
            continue;
        }
        i = end;
        // The pending text is not flushed for an unknown tag, so the text on both sides of it
        // stays one node.
        if (!isKnownTag(tag.name))
            continue; // unknown tags are left out, their content kept
        builder.text(pending);
        pending.clear();
        if (tag.closing)
            builder.close(tag.name);
        else
            builder.open(tag);
    }
    builder.text(pending);
    return builder.take();
}

Node parseHtml(std::string_view input, bool keepLineBreaks)
{
    return parseMarkup(prepareMarkup(input, keepLineBreaks));
}

// Walks the subtree in order, turning br into a newline and t into a tab. Attributes and childless
// elements such as icon or string add nothing.
std::string plainText(const Node& node)
{
    if (node.kind == Node::Kind::Text)
        return node.text;
    if (node.name == "br")
        return "\n";
    if (node.name == "t")
        return "\t";
    std::string out;
    for (const Node& child : node.children)
        out += plainText(child);
    return out;
}

std::string dumpTree(const Node& node)
{
    std::string out;
    dump(node, out);
    return out;
}

} // namespace Cartivo::App::Html
