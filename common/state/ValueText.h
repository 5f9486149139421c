#pragma once
// The two textual forms of a value: the pipe text form, which the service
// writes and the application reads back (formatValue / parseValue), and the
// stream form the history file writes (operator<<).
//
// The pipe form is independent of the process locale: the application runs
// under the desktop user's locale, where a decimal comma would otherwise make
// it misread every number the service sends.

#include "common/state/ParameterValue.h"

#include <ostream>
#include <string>
#include <string_view>

namespace Cartivo {

class StateProvider;

// Pipe text form of a value, by its kind:
//  Double  rounded to the nearest tenth (halfway rounds upward, towards +inf)
//          and written with one decimal ("12.3", "-1.0");
//  Long, Seconds, Bool  signed decimal;  UShort  unsigned decimal;
//  String  the text unchanged (no escaping);  Bytes  always "0";
//  Time    signed 64-bit decimal;  a cell without kind  empty text.
std::string formatValue(const ParameterValue& value);

// Pipe text form of parameter `index` of `provider`. Throws std::out_of_range
// as StateProvider::parameter does for a bad index.
std::string formatValue(const StateProvider& provider, int index);

// Number texts without the process locale, shared by every text form: a
// whole number in decimal, and a double in fixed notation with one decimal
// (the conversion's own rounding; nothing is rounded to tenths first;
// infinities and NaN as "inf", "-inf", "nan", "-nan").
std::string decimalText(std::int64_t value);
std::string oneDecimalText(double value);

// Rounds to the nearest tenth with halfway cases upward, as the pipe form
// does before printing. Values too large to carry tenths, infinities and NaN
// come back unchanged.
double roundToTenth(double value) noexcept;

// Reads a pipe text as the application does and stores the result into
// `output` with assign (length 0):
//  Double  like atof (leading blanks, an optional sign, as many characters as
//          form a number; 0.0 when none do);
//  String  the text (cut to 511 bytes without splitting a UTF-8 character);
//  UShort  like atoi, then the low 16 bits;
//  Time    like atoi into 32 bits, sign-extended to 64 (so times beyond
//          2^31 - 1 do not survive);
//  Bytes   nothing is stored;
//  Long, Bool, Seconds and anything else  like atoi (low 32 bits).
// The raw value is built for `kind`; `output` stores it as its own kind
// reads it (the two normally agree). Never throws for any text.
void parseValue(std::string_view text, ValueKind kind, ParameterValue& output);

// atoi as the application has always read pipe numbers: leading blanks, an
// optional sign, decimal digits (saturating at the 64-bit limits), then the
// low 32 bits. 0 when no digit follows.
std::int32_t parseInt32(std::string_view text) noexcept;
// atof without the locale: 0.0 when no number starts the text.
double parseDouble(std::string_view text) noexcept;

// Stream form: Double with the stream's own floating formatting; Long, Bool,
// Seconds signed decimal; String its text; UShort unsigned decimal; Bytes the
// bytes up to the first zero; Time signed 64-bit decimal; no kind: nothing.
std::ostream& operator<<(std::ostream& out, const ParameterValue& value);

} // namespace Cartivo
