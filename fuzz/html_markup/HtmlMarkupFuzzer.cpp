// Fuzzes the mark-up parser of the pop-ups and tooltips. Beyond "never
// crashes": every element of the tree is a tag the renderer knows, empty tags
// hold no children, and parsing the same input twice gives the same tree.
#include "app/html/HtmlParser.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using Cartivo::App::Html::Node;

void check(const Node& node, bool root)
{
    if (node.kind == Node::Kind::Text) {
        if (!node.children.empty() || !node.attributes.empty())
            std::abort();
        return;
    }
    if (!root && !Cartivo::App::Html::isKnownTag(node.name))
        std::abort();
    if (Cartivo::App::Html::isEmptyTag(node.name) && !node.children.empty())
        std::abort();
    for (const Node& child : node.children)
        check(child, false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const bool keepLineBreaks = size > 0 && (data[0] & 1) != 0;
    const Node tree = Cartivo::App::Html::parseHtml(input, keepLineBreaks);
    check(tree, true);
    if (Cartivo::App::Html::dumpTree(tree) != Cartivo::App::Html::dumpTree(Cartivo::App::Html::parseHtml(input, keepLineBreaks)))
        std::abort();
    return 0;
}
