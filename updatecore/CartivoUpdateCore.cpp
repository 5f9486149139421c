// The exported C functions: argument conversion, result allocation, and the
// guarantee that no exception crosses into the caller.

#include "updatecore/CartivoUpdateCore.h"

#include "updatecore/UpdateCheck.h"

#include <Poco/TextIterator.h>
#include <Poco/UTF8Encoding.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <optional>
#include <string>

namespace {

using Cartivo::UpdateCore::CheckResult;

static_assert(sizeof(wchar_t) == 4, "wide texts are UTF-32 on this platform");

std::string_view narrow(const char* text)
{
    return text == nullptr ? std::string_view() : std::string_view(text);
}

// The wide server address as UTF-8; nullopt when it holds a value that is
// not a Unicode scalar value.
std::optional<std::string> wideToUtf8(const wchar_t* text)
{
    Poco::UTF8Encoding utf8;
    std::string result;
    for (; *text != L'\0'; ++text) {
        const auto codePoint = static_cast<std::uint32_t>(*text);
        if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return std::nullopt;
        }
        unsigned char bytes[4];
        const int length = utf8.convert(static_cast<int>(codePoint), bytes, sizeof bytes);
        result.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    }
    return result;
}

// A copy of the UTF-8 text (valid: it comes from the XML parser) as a wide
// text from this library's one allocator; nullptr when memory runs out.
wchar_t* newWideText(const std::string& text)
{
    Poco::UTF8Encoding utf8;
    Poco::TextIterator it(text, utf8);
    const Poco::TextIterator end(text);
    std::wstring wide;
    for (; it != end; ++it) {
        wide.push_back(static_cast<wchar_t>(*it));
    }
    auto* copy = static_cast<wchar_t*>(std::malloc((wide.size() + 1) * sizeof(wchar_t)));
    if (copy != nullptr) {
        std::wmemcpy(copy, wide.c_str(), wide.size() + 1);
    }
    return copy;
}

int check(const wchar_t* serverUrl, const char* unitId, const char* unitType, const char* unitNumber,
          const char* unitRevision, const char* pcFirmware, wchar_t** download)
{
    const bool serverUrlEmpty = serverUrl == nullptr || *serverUrl == L'\0';
    const Cartivo::UpdateCore::UnitIdentity unit{
        narrow(unitId),
        narrow(unitType),
        narrow(unitNumber),
        narrow(unitRevision),
        pcFirmware == nullptr ? std::nullopt : std::optional<std::string_view>(pcFirmware),
    };
    if (serverUrlEmpty || unit.type.empty() || unit.number.empty() || unit.revision.empty()) {
        return static_cast<int>(CheckResult::NoNewerVersion);
    }
    if (download == nullptr) {
        return static_cast<int>(CheckResult::Refused);
    }
    const std::optional<std::string> address = wideToUtf8(serverUrl);
    if (!address) {
        return static_cast<int>(CheckResult::Failed);
    }

    const Cartivo::UpdateCore::CheckOutcome outcome = Cartivo::UpdateCore::checkForUpdate(*address, unit);
    if (outcome.output) {
        wchar_t* text = newWideText(*outcome.output);
        if (text == nullptr) {
            return static_cast<int>(CheckResult::Failed);
        }
        *download = text;
    }
    return static_cast<int>(outcome.result);
}

} // namespace

extern "C" int CheckForUpdate(const wchar_t* serverUrl, const char* unitId, const char* unitType,
                              const char* unitNumber, const char* unitRevision, const char* pcFirmware,
                              wchar_t** download)
{
    try {
        return check(serverUrl, unitId, unitType, unitNumber, unitRevision, pcFirmware, download);
    } catch (...) {
        // Out of memory or anything unforeseen: a failed exchange, never an
        // exception in a C caller.
        return static_cast<int>(CheckResult::Failed);
    }
}

extern "C" void CartivoFreeString(wchar_t* text)
{
    std::free(text);
}
