#pragma once
// XML parsing for texts that come from outside: DTDs are refused (so no
// entity can be declared, internal or external), external entities are never
// loaded, and element nesting is bounded so a hostile document cannot exhaust
// the stack of the code that walks or frees the tree.

#include <Poco/AutoPtr.h>
#include <Poco/DOM/Document.h>

#include <cstddef>
#include <stdexcept>
#include <string_view>

namespace Cartivo::UpdateCore {

// Deepest element nesting accepted; the update answer needs three levels.
inline constexpr std::size_t kMaxXmlDepth = 256;

// The text was refused: not well-formed, a DOCTYPE, or nested too deeply.
class XmlRefusedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses the text into a DOM document (namespaces on, whitespace kept).
// Throws XmlRefusedError; never fetches anything.
Poco::AutoPtr<Poco::XML::Document> parseUntrustedXml(std::string_view text);

} // namespace Cartivo::UpdateCore
