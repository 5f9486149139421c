#include "updatecore/SafeXml.h"

#include <Poco/DOM/DOMBuilder.h>
#include <Poco/Exception.h>
#include <Poco/SAX/SAXParser.h>
#include <Poco/SAX/XMLReader.h>

namespace Cartivo::UpdateCore {
namespace {

// Thrown from inside the parser's callbacks to stop it; turned into
// XmlRefusedError by parseUntrustedXml.
class StopParsing : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The DOM builder with two refusals added: a document type declaration stops
// the parse as soon as it starts (before its internal subset or external
// identifier is looked at), and so does nesting beyond kMaxXmlDepth.
class GuardedDomBuilder : public Poco::XML::DOMBuilder {
public:
    using Poco::XML::DOMBuilder::DOMBuilder;

protected:
    void startDTD(const Poco::XML::XMLString&, const Poco::XML::XMLString&, const Poco::XML::XMLString&) override
    {
        throw StopParsing("document type declarations are not accepted");
    }

    void startElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                      const Poco::XML::XMLString& qname, const Poco::XML::Attributes& attributes) override
    {
        if (++m_depth > kMaxXmlDepth) {
            throw StopParsing("elements nested too deeply");
        }
        Poco::XML::DOMBuilder::startElement(uri, localName, qname, attributes);
    }

    void endElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                    const Poco::XML::XMLString& qname) override
    {
        --m_depth;
        Poco::XML::DOMBuilder::endElement(uri, localName, qname);
    }

private:
    std::size_t m_depth = 0;
};

} // namespace

Poco::AutoPtr<Poco::XML::Document> parseUntrustedXml(std::string_view text)
{
    Poco::XML::SAXParser reader;
    // Namespaces with prefixes kept, so names compare as written (qualified).
    reader.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
    reader.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
    reader.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
    reader.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
    GuardedDomBuilder builder(reader);
    try {
        // parseMemoryNP hands back a new reference; AutoPtr takes it over.
        return Poco::AutoPtr<Poco::XML::Document>(builder.parseMemoryNP(text.data(), text.size()));
    } catch (const StopParsing& e) {
        throw XmlRefusedError(e.what());
    } catch (const Poco::Exception& e) {
        throw XmlRefusedError("malformed XML: " + e.displayText());
    }
}

} // namespace Cartivo::UpdateCore
