/*
 * Makes control characters visible in one scan, walk, which splits the text into runs kept as they
 * are and single characters to escape. visibleControls copies the runs and writes an escape for
 * each control, while hasControls only notes that walk reported one. Because both use the same
 * scan, they agree on what counts as a control.
 */
#include "platform/text/VisibleText.h"

#include "platform/text/Utf8.h"

#include <cstddef>
#include <cstdint>

namespace Cartivo::Platform::Text {
namespace {

constexpr char HexDigits[] = "0123456789abcdef";

// Called only for a valid two-byte sequence, so text[at + 1] exists; lead 0xc2 with a second byte
// up to 0x9f is U+0080 to U+009F.
bool isC1(std::string_view text, std::size_t at) noexcept
{
    return static_cast<std::uint8_t>(text[at]) == 0xc2 && static_cast<std::uint8_t>(text[at + 1]) <= 0x9f;
}

void appendHex(std::string& out, char prefix, std::uint8_t value, int digits)
{
    out += '\\';
    out += prefix;
    if (digits == 4)
        out += "00";
    out += HexDigits[value >> 4];
    out += HexDigits[value & 0x0f];
}

// Calls plain(at, length) for runs that stay and control(at, length) for a
// character that is made visible.
template <typename Plain, typename Control>
void walk(std::string_view text, Plain&& plain, Control&& control)
{
    std::size_t run = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<std::uint8_t>(text[at]);
        std::size_t length = 1;
        bool visible = false;
        // C0 controls and DEL; of these, only tab stays.
        if (c < 0x20 || c == 0x7f) {
            visible = c != '\t';
        } else if (c >= 0x80) {
            length = utf8SequenceLength(text, at);
            // A byte that starts no valid sequence is escaped on its own, and the scan resumes at
            // the next byte, so a valid character right after a broken one is kept.
            if (length == 0) {
                length = 1;
                visible = true;
            } else {
                visible = length == 2 && isC1(text, at);
            }
        }
        if (visible) {
            // The pending plain run goes out before the escape, so the output keeps the input's
            // order.
            if (at > run)
                plain(run, at - run);
            control(at, length);
            run = at + length;
        }
        at += length;
    }
    // The plain run after the last control, or the whole text when there was none.
    if (text.size() > run)
        plain(run, text.size() - run);
}

} // namespace

std::string visibleControls(std::string_view text)
{
    std::string out;
    // Room for the unchanged case; an escape only ever makes the text longer.
    out.reserve(text.size());
    walk(
        text, [&](std::size_t at, std::size_t length) { out.append(text.substr(at, length)); },
        [&](std::size_t at, std::size_t length) {
            const auto c = static_cast<std::uint8_t>(text[at]);
            if (length == 2) {
                appendHex(out, 'u', static_cast<std::uint8_t>(text[at + 1]), 4);
                return;
            }
            switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case 0x1b:
                out += "\\e";
                break;
            default:
                appendHex(out, 'x', c, 2);
                break;
            }
        });
    return out;
}

bool hasControls(std::string_view text) noexcept
{
    bool found = false;
    walk(text, [](std::size_t, std::size_t) {}, [&](std::size_t, std::size_t) { found = true; });
    return found;
}

} // namespace Cartivo::Platform::Text
