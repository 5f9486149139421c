#pragma once
// Who and where this process is: the machine's name as Windows peers know it
// (NetBIOS form), the account the process runs under, and a stable machine
// identifier in SID form that the cloud uses as the client id.
//
// The pure conversions are separate from the functions that read the system,
// so they test without touching the machine.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Cartivo::Platform::Identity {

// Longest NetBIOS computer name.
constexpr std::size_t NetbiosNameLength = 15;

// The NetBIOS form of a host name: its first label (up to the first '.'),
// ASCII letters in upper case, at most 15 characters. "cart-07.ward3.example"
// gives "CART-07".
std::string netbiosName(std::string_view hostName);

// The machine's NetBIOS name from the host name; empty when the host name
// cannot be read.
std::string computerName();

// The user name of the account the process runs under (the uid in decimal
// when the account has no name).
std::string accountName();

// The SID-form identifier for a machine id text as /etc/machine-id holds it
// (32 hexadecimal digits, surrounding blanks and the final newline allowed):
// "S-1-5-21-a-b-c" with a, b, c 32-bit decimal numbers derived from a keyed
// hash of the id, so the id itself (which is meant to stay private) cannot be
// recovered from it. The same id always gives the same text. nullopt when the
// text is not a machine id.
std::optional<std::string> machineSidFromMachineId(std::string_view machineIdText);

// The file the machine id is read from: $CARTIVO_ROOT/etc/machine-id when
// CARTIVO_ROOT is set and that file exists, else /etc/machine-id.
std::string machineIdPath();

// The machine's SID-form identifier from machineIdPath(); nullopt (after a
// diagnostic) when the file is missing, unreadable or malformed.
std::optional<std::string> machineSid();

} // namespace Cartivo::Platform::Identity
