#pragma once
// Texts that came from outside (the cloud, a device, a settings file) shown
// on a terminal or written into a line-based log: every control character
// is made visible, so such a text can neither move the cursor, clear or
// retitle a terminal, nor end a log line and start a forged one.
//
//   newline \n, carriage return \r, escape \e, other C0 controls and DEL
//   \xNN (two lower-case hex digits); C1 controls written in UTF-8
//   (U+0080 to U+009F) \u0080...\u009f; a byte that is not part of valid
//   UTF-8 \xNN. Tab and every other character (UTF-8 included) stay as
//   they are; a text without controls comes back unchanged.

#include <string>
#include <string_view>

namespace Cartivo::Platform::Text {

std::string visibleControls(std::string_view text);

// Whether visibleControls would change the text.
bool hasControls(std::string_view text) noexcept;

} // namespace Cartivo::Platform::Text
