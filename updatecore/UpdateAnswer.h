#pragma once
// Reading the update server's answer:
//
//   <Cartivo>
//     <Response error="False">
//       <VersionChange>True</VersionChange>
//       <Download>https://...</Download>
//     </Response>
//   </Cartivo>

#include "updatecore/CheckResult.h"

#include <Poco/DOM/Document.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace Cartivo::UpdateCore {

// The largest answer read from the server.
inline constexpr std::size_t kMaxAnswerSize = 1024 * 1024;

// The one-space text returned when there is no newer version.
inline constexpr std::string_view kNoNewerVersionText = " ";

// The element's text content (its text and CDATA descendants in document
// order) without leading and trailing XML blanks.
std::string elementText(const Poco::XML::Node& element);

// Walks a parsed answer (names compared exactly, elements only):
// - the first top-level `Cartivo` element and its first `Response` child
//   element; either missing: Failed;
// - `Response`'s attribute `error` "True": Refused;
// - `Response`'s children in order: `VersionChange` "False" gives
//   NoNewerVersion with one space and ends the walk; `Download` gives its
//   text (the last one seen before the walk ends counts);
// - no `VersionChange`, or a newer version without `Download`: Refused.
CheckOutcome walkAnswer(const Poco::XML::Document& answer);

// Parses the answer body with parseUntrustedXml and walks it. An answer that
// is larger than kMaxAnswerSize, not well-formed, or holds a DOCTYPE has no
// usable document: Failed, as when its root is missing. Never throws (except
// std::bad_alloc).
CheckOutcome evaluateAnswer(std::string_view body);

} // namespace Cartivo::UpdateCore
