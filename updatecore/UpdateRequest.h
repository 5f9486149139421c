#pragma once
// The version request sent to the update server: the fixed template with the
// unit's fields placed into its attributes.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Cartivo::UpdateCore {

// The unit being asked about. Texts are UTF-8.
struct UnitIdentity {
    std::string_view id;
    std::string_view type;
    std::string_view number;
    std::string_view revision;
    // Absent or empty is sent as "Not Connected".
    std::optional<std::string_view> pcFirmware;
};

// The longest request the server is sent, in bytes of UTF-8.
inline constexpr std::size_t kMaxRequestLength = 1023;

// What pcFirmware becomes when the PC has none to report.
inline constexpr std::string_view kNoPcFirmware = "Not Connected";

// A unit field that XML cannot carry: not valid UTF-8, or a code point
// outside XML 1.0's characters (most control characters, U+FFFE, U+FFFF).
class InvalidFieldError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The filled request would exceed kMaxRequestLength.
class RequestTooLongError : public std::length_error {
public:
    using std::length_error::length_error;
};

// Returns the field as the text of a double-quoted XML attribute value:
// & < > " are written as entity references and tab, line feed and carriage
// return as character references (so attribute normalisation keeps them).
// Everything else is copied unchanged. Throws InvalidFieldError.
std::string escapeAttributeValue(std::string_view field);

// Fills the request template in order with id, type, number, revision and PC
// firmware, each escaped. The template's text, including its runs of blanks,
// is kept exactly. Throws InvalidFieldError or RequestTooLongError.
std::string buildRequest(const UnitIdentity& unit);

} // namespace Cartivo::UpdateCore
