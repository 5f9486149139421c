/*
 * Builds, writes and deletes the user's XDG autostart entry, which starts the executable with the
 * argument Startup. autostartEntryText quotes the path through quoteExecArgument and gives an
 * empty text for an unusable path, and writeAutostartEntry takes that empty text as failure. The
 * entry is written to a sibling ".new" file and then renamed over the old one. applyStartAtLogon
 * chooses between writing and deleting and ignores the result.
 */
#include "app/Autostart.h"

#include "platform/paths/Paths.h"

#include <fstream>
#include <optional>
#include <system_error>

namespace Cartivo::App {

namespace fs = std::filesystem;

namespace {

constexpr const char* EntryName = "CartivoEndUserTool.desktop";

// An argument of an Exec line in double quotes: inside them the desktop
// entry format wants `"`, `` ` ``, `$` and `\` escaped with a backslash, and
// the value itself escapes every backslash once more; `%` starts a field code
// and is doubled.
std::optional<std::string> quoteExecArgument(const std::string& text)
{
    std::string quoted(1, '"');
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // A control character cannot be written into an Exec line, so the whole path is refused
        // instead of changed.
        if (byte < 0x20 || byte == 0x7f)
            return std::nullopt;
        switch (c) {
        case '"':
        case '`':
        case '$':
            // Two backslashes, then the character: /opt/a$b becomes "/opt/a\\$b".
            quoted += "\\\\";
            quoted += c;
            break;
        case '\\':
            // One backslash in the path becomes four in the file.
            quoted += "\\\\\\\\";
            break;
        case '%':
            quoted += "%%";
            break;
        default:
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

} // namespace

fs::path autostartEntryPath()
{
    return Platform::Paths::userConfigBase() / "autostart" / EntryName;
}

std::string autostartEntryText(const fs::path& executable)
{
    // An empty or relative path gives an empty text, which is how writeAutostartEntry learns of
    // the failure.
    if (executable.empty() || !executable.is_absolute())
        return {};
    const std::optional<std::string> quoted = quoteExecArgument(executable.string());
    if (!quoted)
        return {};
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Cartivo\n"
           "Comment=Shows the cart's power and drawer state\n"
           "Exec=" + *quoted + " Startup\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool writeAutostartEntry(const fs::path& executable)
{
    const std::string text = autostartEntryText(executable);
    if (text.empty())
        return false;
    const fs::path target = autostartEntryPath();
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec)
        return false;
    // The temporary sits in the entry's own folder, so the rename stays within one directory.
    const fs::path temporary = target.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out << text;
        out.close();
        if (!out) {
            fs::remove(temporary, ec);
            return false;
        }
    }
    // The rename replaces any old entry in one step, so the entry is either the old text or the
    // complete new one.
    fs::rename(temporary, target, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

bool deleteAutostartEntry()
{
    std::error_code ec;
    fs::remove(autostartEntryPath(), ec);
    // remove reports no error for a missing file, so this is also true when no entry existed.
    return !ec && !fs::exists(autostartEntryPath(), ec);
}

void applyStartAtLogon(int startAtLogon, const fs::path& executable)
{
    // Any value other than 1 deletes the entry.
    if (startAtLogon == 1)
        writeAutostartEntry(executable);
    else
        deleteAutostartEntry();
}

} // namespace Cartivo::App
