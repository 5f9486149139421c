/*
 * Derives the host's NetBIOS-style name, the account name and an SID-shaped machine identifier.
 * machineSid reads at most 256 bytes from machineIdPath() and passes them to
 * machineSidFromMachineId, which parses the hex id, computes an HMAC-SHA256 and formats 12 digest
 * bytes as three decimal numbers. Read failures are reported through diagnostic() and come back as
 * empty or nullopt.
 */
#include "platform/identity/Identity.h"

#include "platform/diag/Diagnostics.h"
#include "platform/paths/Paths.h"
#include "platform/text/AsciiText.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <limits.h>
#include <unistd.h>

namespace Cartivo::Platform::Identity {

namespace {

// Keys the hash so the identifier is ours alone: another program hashing the
// same machine id gets a different value.
constexpr std::string_view SidApplicationKey = "Cartivo machine SID v1";

std::string_view trimBlanks(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

} // namespace

std::string netbiosName(std::string_view hostName)
{
    // With no dot, find gives npos and substr(0, npos) keeps the whole name; the name is cut to 15
    // characters before its case changes.
    const std::string_view name = hostName.substr(0, hostName.find('.'));
    return Ascii::uppered(name.substr(0, NetbiosNameLength));
}

std::string computerName()
{
    std::array<char, HOST_NAME_MAX + 1> buffer{};
    // One byte less than the zeroed buffer is passed, so the last byte stays NUL even if
    // gethostname truncates without terminating.
    if (::gethostname(buffer.data(), buffer.size() - 1) != 0) {
        diagnostic(Severity::Warning, "The host name cannot be read; the computer name is empty");
        return {};
    }
    return netbiosName(buffer.data());
}

std::string accountName()
{
    return Paths::currentUserName();
}

std::optional<std::string> machineSidFromMachineId(std::string_view machineIdText)
{
    const std::string_view id = trimBlanks(machineIdText);
    // After trimming there must be exactly 32 characters: 16 id bytes of two hex digits each.
    if (id.size() != 32)
        return std::nullopt;
    std::array<unsigned char, 16> idBytes{};
    for (std::size_t i = 0; i < idBytes.size(); ++i) {
        const int high = Ascii::hexDigitValue(id[2 * i]);
        const int low = Ascii::hexDigitValue(id[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        idBytes[i] = static_cast<unsigned char>(high * 16 + low);
    }

    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digestLength = 0;
    // The 16 id bytes are the HMAC key and the fixed application text is the message; SHA-256
    // gives 32 bytes, of which the first 12 are used.
    if (!HMAC(EVP_sha256(), idBytes.data(), static_cast<int>(idBytes.size()),
              reinterpret_cast<const unsigned char*>(SidApplicationKey.data()), SidApplicationKey.size(),
              digest.data(), &digestLength)
        || digestLength < 12)
        return std::nullopt;

    std::string sid = "S-1-5-21";
    for (std::size_t part = 0; part < 3; ++part) {
        std::uint32_t number = 0;
        // Each group of 4 digest bytes is read little-endian: bytes 01 02 03 04 give 0x04030201,
        // written as 67305985.
        for (std::size_t b = 0; b < 4; ++b)
            number |= static_cast<std::uint32_t>(digest[part * 4 + b]) << (8 * b);
        sid += '-';
        sid += std::to_string(number);
    }
    return sid;
}

std::string machineIdPath()
{
    // The file under the custom root is used only if it is a regular file; an error from the check
    // falls back to the system file.
    if (Paths::hasCustomRoot()) {
        const auto candidate = Paths::root() / "etc" / "machine-id";
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error))
            return candidate.string();
    }
    return "/etc/machine-id";
}

std::optional<std::string> machineSid()
{
    const std::string path = machineIdPath();
    std::ifstream in(path);
    if (!in) {
        diagnostic(Severity::Warning, "The machine id cannot be read from " + path);
        return std::nullopt;
    }
    // A machine id file is one line; never read more than a few lines' worth.
    std::string text(256, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // gcount is the number of bytes actually read, so a short file passes only its own text and
    // none of the buffer's NULs.
    text.resize(static_cast<std::size_t>(in.gcount()));
    auto sid = machineSidFromMachineId(text);
    if (!sid)
        diagnostic(Severity::Warning, "The machine id in " + path + " is malformed");
    return sid;
}

} // namespace Cartivo::Platform::Identity
