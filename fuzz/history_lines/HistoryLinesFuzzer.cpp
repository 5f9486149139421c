// History files as trim and export read them: any bytes go through the line
// reader (CR LF, LF, no line end, long lines) and the date reading of every
// line; nothing may crash, and a line is never longer than the reader's limit.

#include "common/history/HistoryFormat.h"
#include "common/history/HistoryLines.h"
#include "platform/fs/FileSystem.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string scratchFile()
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/cartivo-history-fuzz-" + std::to_string(::getpid());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Cartivo;
    auto& fs = Platform::Fs::fileSystem();
    static const std::string path = scratchFile();
    {
        auto out = fs.openFile(path, Platform::Fs::OpenFor::WriteCreate, 0600);
        fs.truncate(out.get(), 0);
        fs.writeAll(out.get(), std::span<const char>(reinterpret_cast<const char*>(data), size));
    }
    auto in = fs.openFile(path, Platform::Fs::OpenFor::Read, 0);
    History::LineReader reader(fs, in.get());
    History::LineDates dates;
    std::string_view line;
    try {
        while (reader.next(line)) {
            if (line.size() > History::LineReader::MaxLineLength)
                std::abort();
            const auto cached = dates.of(line);
            if (cached != History::lineDate(line))
                std::abort();
            (void)History::keptByTrim(cached, 20000.0);
        }
    } catch (const History::LineTooLong&) {
        // refused as documented
    }
    return 0;
}
