#pragma once
// The mark-up of the pop-ups and tooltips, parsed into a tree without any
// drawing: the input rules (carriage returns, line feeds and tabs, the
// entity table), tags with their attributes, and the built-in tag set.
// Malformed mark-up never fails: a "<" that opens no tag is text, an unknown
// tag is dropped with its content kept, a stray closing tag is ignored, and
// open elements are closed at the end. Pure standard C++, so it is tested and
// fuzzed on its own.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Cartivo::App::Html {

struct Node {
    enum class Kind { Element, Text };
    Kind kind = Kind::Element;
    std::string name; // element: the tag name in lower case; "" for the root
    std::vector<std::pair<std::string, std::string>> attributes; // names in lower case, in order
    std::string text;                                            // text node: the text (UTF-8)
    std::vector<Node> children;

    // The value of an attribute, or nullptr when it is absent (a flag
    // attribute such as "hotstyle" has an empty value).
    const std::string* attribute(std::string_view attributeName) const;
};

// The input rules: carriage returns removed; with `keepLineBreaks` a line
// feed becomes "<br>" and a tab "<t>", otherwise both are removed; then the
// entities are replaced ("&lt;" by "<<", an escaped "<").
std::string prepareMarkup(std::string_view input, bool keepLineBreaks);

// Parses prepared mark-up into a tree under an unnamed root element.
Node parseMarkup(std::string_view prepared);

// Both steps.
Node parseHtml(std::string_view input, bool keepLineBreaks = false);

// Whether a tag name is one the renderer knows.
bool isKnownTag(std::string_view name) noexcept;
// Tags that hold no content (br, t, hr and the images).
bool isEmptyTag(std::string_view name) noexcept;

// The text of a tree without its mark-up: "br" as a line feed, "t" as a tab.
std::string plainText(const Node& node);

// A compact, stable picture of a tree for tests and golden files:
// elements as "(name attr=value ...: children)", texts in double quotes.
std::string dumpTree(const Node& node);

} // namespace Cartivo::App::Html
