/*
 * Turns the server's answer body into a CheckOutcome. evaluateAnswer checks the size and parses
 * the body. walkAnswer uses firstChildElement to step from the root to Response, then scans
 * Response's children, and elementText reads the VersionChange and Download values. No state is
 * kept between calls. A body that cannot be parsed ends as Failed, while a Response that is
 * present but lacks required children ends as Refused.
 */
#include "updatecore/UpdateAnswer.h"

#include "updatecore/SafeXml.h"

#include <Poco/DOM/Element.h>
#include <Poco/DOM/Node.h>
#include <Poco/DOM/Text.h>

namespace Cartivo::UpdateCore {
namespace {

constexpr std::string_view kRootName = "Cartivo";
constexpr std::string_view kResponseName = "Response";
constexpr std::string_view kErrorAttribute = "error";
constexpr std::string_view kErrorTrue = "True";
constexpr std::string_view kVersionChangeName = "VersionChange";
constexpr std::string_view kVersionChangeFalse = "False";
constexpr std::string_view kDownloadName = "Download";

constexpr std::string_view kXmlBlanks = " \t\r\n";

// The first child of parent that is an element with exactly this name.
const Poco::XML::Element* firstChildElement(const Poco::XML::Node& parent, std::string_view name)
{
    // Only direct children are scanned, so a same-named element nested deeper is not found; text
    // and comment nodes are skipped.
    for (const Poco::XML::Node* node = parent.firstChild(); node != nullptr; node = node->nextSibling()) {
        if (node->nodeType() == Poco::XML::Node::ELEMENT_NODE && node->nodeName() == name) {
            return static_cast<const Poco::XML::Element*>(node);
        }
    }
    return nullptr;
}

std::string_view trimBlanks(std::string_view text)
{
    const auto first = text.find_first_not_of(kXmlBlanks);
    // A text made only of blanks, such as " \n ", has no non-blank position and trims to an empty
    // view.
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(kXmlBlanks);
    // For " True\n", first is 1 and last is 4, so substr(1, 4) gives "True".
    return text.substr(first, last - first + 1);
}

} // namespace

std::string elementText(const Poco::XML::Node& element)
{
    // Depth-first in document order without recursion; the parser bounds the
    // depth, but a loop keeps this safe for any tree handed in.
    std::string text;
    const Poco::XML::Node* node = element.firstChild();
    while (node != nullptr) {
        const auto type = node->nodeType();
        if (type == Poco::XML::Node::TEXT_NODE || type == Poco::XML::Node::CDATA_SECTION_NODE) {
            text += static_cast<const Poco::XML::Text*>(node)->data();
        }
        if (type == Poco::XML::Node::ELEMENT_NODE && node->firstChild() != nullptr) {
            node = node->firstChild();
            continue;
        }
        // Climbs to the nearest ancestor that has a next sibling; stopping at element keeps the
        // walk inside the given subtree.
        while (node != nullptr && node != &element && node->nextSibling() == nullptr) {
            node = node->parentNode();
        }
        node = (node == nullptr || node == &element) ? nullptr : node->nextSibling();
    }
    // Trimming is applied once to the joined text, so blanks between pieces stay: " a <b/> c "
    // yields "a  c".
    return std::string(trimBlanks(text));
}

CheckOutcome walkAnswer(const Poco::XML::Document& answer)
{
    const Poco::XML::Element* root = firstChildElement(answer, kRootName);
    if (root == nullptr) {
        return {CheckResult::Failed, std::nullopt};
    }
    const Poco::XML::Element* response = firstChildElement(*root, kResponseName);
    if (response == nullptr) {
        return {CheckResult::Failed, std::nullopt};
    }
    // Only the exact value "True" refuses; "true", "False" or no error attribute lets the walk go
    // on.
    if (response->getAttribute(std::string(kErrorAttribute)) == kErrorTrue) {
        return {CheckResult::Refused, std::nullopt};
    }

    // The result stays NewerVersion unless VersionChange says "False"; only a Download fills the
    // output.
    CheckOutcome outcome{CheckResult::NewerVersion, std::nullopt};
    bool versionChangeSeen = false;
    bool downloadSeen = false;
    for (const Poco::XML::Node* node = response->firstChild(); node != nullptr; node = node->nextSibling()) {
        if (node->nodeType() != Poco::XML::Node::ELEMENT_NODE) {
            continue;
        }
        if (node->nodeName() == kVersionChangeName) {
            versionChangeSeen = true;
            // Any other text, such as "True" or "false", counts as seen and the scan goes on;
            // returning here means no Download is required.
            if (elementText(*node) == kVersionChangeFalse) {
                return {CheckResult::NoNewerVersion, std::string(kNoNewerVersionText)};
            }
        } else if (node->nodeName() == kDownloadName) {
            downloadSeen = true;
            // A later Download overwrites the text of an earlier one.
            outcome.output = elementText(*node);
        }
    }
    // Reached only when no VersionChange said "False".
    if (!versionChangeSeen || !downloadSeen) {
        return {CheckResult::Refused, std::nullopt};
    }
    return outcome;
}

CheckOutcome evaluateAnswer(std::string_view body)
{
    // Checked before parsing, so an oversized body never reaches the parser; 1048577 bytes fails,
    // 1048576 is parsed.
    if (body.size() > kMaxAnswerSize) {
        return {CheckResult::Failed, std::nullopt};
    }
    try {
        const auto document = parseUntrustedXml(body);
        return walkAnswer(*document);
    } catch (const XmlRefusedError&) {
        return {CheckResult::Failed, std::nullopt};
    }
}

} // namespace Cartivo::UpdateCore
