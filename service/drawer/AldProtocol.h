#pragma once
// The byte-level encodings of the drawer controllers (ALD): BCD time, PIN
// validation and packing, digit bytes, the QD33 row status byte and PIN
// records, and the decoding of the event reports of both families. Pure
// functions on byte spans: every offset is checked against the span, so a
// short report is an error and never a read past its end.

#include "service/hid/USBHidDriver.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Ald {

// Report ids and the "no command pending" code.
inline constexpr std::uint8_t Qd33ReportId = 0x3f;
inline constexpr std::uint8_t Qd31ReportId = 0x00;
inline constexpr int NoPendingCommand = 254;

// Acknowledgement bytes of QD33 answers (byte 2).
inline constexpr std::uint8_t Accepted = 0x80;
inline constexpr std::uint8_t Refused = 0x82;

// The byte at offset, or DrawerError "<what> is too short (<n> bytes, byte <offset> needed)."
std::uint8_t byteAt(std::span<const std::uint8_t> report, std::size_t offset, std::string_view what);
// Big-endian (high byte first) and little-endian (low byte first) 16-bit
// values at offset, checked like byteAt.
std::uint16_t bigEndian16(std::span<const std::uint8_t> report, std::size_t offset, std::string_view what);
std::uint16_t littleEndian16(std::span<const std::uint8_t> report, std::size_t offset, std::string_view what);

// ---------------------------------------------------------------------------
// Time: six packed BCD bytes, year within the century (2000 + value), month,
// day, hour, minute, second, all UTC.

// Seconds since 1970 of the six bytes at offset. DrawerError when a byte is
// not BCD, a field is out of its range, or the span is short.
std::int64_t decodeBcdTime(std::span<const std::uint8_t> report, std::size_t offset);
// The six bytes of t's UTC calendar fields (years 2000 to 2099; earlier or
// later times are clamped to the ends of that century).
std::array<std::uint8_t, 6> encodeBcdTime(std::int64_t t);

// ---------------------------------------------------------------------------
// PINs.

enum class PinFamily { Qd33, Qd31 };

// The PIN with every character replaced by '*', for texts that would
// otherwise carry it.
std::string maskedPin(std::string_view pin);
// Why the PIN is not valid for the family ("Pin '****' has invalid length.",
// with the PIN masked), or nullopt when it is: QD33 4 to 7 digits, QD31
// exactly 5; every character a digit from 0 to 7.
std::optional<std::string> pinProblem(std::string_view pin, PinFamily family);
// Throws DrawerError with pinProblem's text.
void validatePin(std::string_view pin, PinFamily family);
// A master PIN takes every decimal digit (the built-in ones use 8 and 9):
// the family's length (QD33 4 to 7, QD31 5) and digits only, else the
// texts of pinProblem.
void validateMasterPin(std::string_view pin, PinFamily family);

// QD33 packing of one valid PIN: padded on the right with '0' to seven
// digits d0..d6 in the nibbles d0d1 d2d3 d4d5 d6-.
std::array<std::uint8_t, 4> packQd33Pin(std::string_view pin);
// The PIN right-padded with '0' to seven digits (the unit's form).
std::string paddedQd33Pin(std::string_view pin);
// A unit PIN for display: its trailing padding removed, at least four digits kept.
std::string displayQd33Pin(std::string_view unitPin);

struct Qd33PinRecord {
    std::uint16_t slotGroup = 0; // 4 bits used
    std::uint8_t slotIndex = 0;
    std::string pin;             // seven digits, as the unit keeps it
};
// One five-byte record at offset: seven nibbles of digits, slot group in the
// low nibble of byte 3, slot index in byte 4. A nibble above 9 is
// DrawerError "Invalid digit in PIN.".
Qd33PinRecord decodeQd33PinRecord(std::span<const std::uint8_t> report, std::size_t offset);

// count digit bytes (each 0-9) from offset as text; DrawerError "Invalid
// digit in PIN." for a larger byte.
std::string decodeDigitBytes(std::span<const std::uint8_t> report, std::size_t offset, std::size_t count);
// Each character minus '0', written from offset (the caller sized the report).
void encodeDigitBytes(std::span<std::uint8_t> report, std::size_t offset, std::string_view digits);

// ---------------------------------------------------------------------------
// QD33 row status (one byte per row).

struct Qd33RowStatus {
    std::uint8_t raw = 0;
    bool flagA = false;
    bool bit0 = false;
    bool flagB = false;
    bool bit2 = false;
    int drawerCount = 4; // 1, 2 or 3; 4 means no drawers
    int bits56Code = 2;
    bool present = false;
};
Qd33RowStatus decodeQd33RowStatus(std::uint8_t status);

// ---------------------------------------------------------------------------
// Events.

struct Qd33Event {
    int code = 0;
    std::int64_t timestamp = -1;
    int row = -1;
    int drawer = -1;
    int authStatus = 0;
    std::string pin;
    int faultReasons = 0;
};

struct Qd31Event {
    int code = 0;
    std::int64_t timestamp = -1;
    int value = -1;
    std::uint8_t mask = 0;
    std::string pin;
    int faultReasons = 0;
    std::uint8_t flag = 0;
};

bool isQd33EventCode(std::uint8_t code);
bool isQd31EventCode(std::uint8_t code);

// Decodes the event whose code is report[codeOffset] (byte 1 of an input
// report; byte 3 of a QD31 log record); the other offsets of the event
// tables are relative to the report with the code at byte 1. DrawerError
// when the report is too short for the event's fields or a field is bad;
// std::invalid_argument when the code is not an event code.
Qd33Event decodeQd33Event(std::span<const std::uint8_t> report);
Qd31Event decodeQd31Event(std::span<const std::uint8_t> report, std::size_t codeOffset = 1);
// The 0x65 expansion: one event per mask bit i (0 to 5) set, value i + 1,
// code 0x65 when the flag is 1 and 0x6f when it is 0; other events as they are.
std::vector<Qd31Event> expandQd31Event(const Qd31Event& event);

} // namespace Ald
