// The history file's costs.
//
//   Append: lines per second through HistoryAdapter::stateUpdated (trim check,
//   append, fdatasync), once with the real sync and once with the sync
//   skipped, so the price of durability shows.
//   Trim and Export of one year of readings at a 30 s poll (1,051,200 lines,
//   generated here), each next to a plain awk filter doing the same selection
//   on the same file in the same run. Goal: at most 1.5 times the awk time,
//   and heap use that does not grow with the file (compare the 91-day and the
//   365-day rows).
//
// Files go to a scratch folder under the working directory (a real disk, as
// the cart's history is), or under $CARTIVO_BENCH_DIR.
//
// Counters: awk_ms (the awk filter's wall time), ratio (ours / awk),
// peak_heap_KiB (most heap held at once during the operation, counted by the
// global operator new), awk_maxrss_KiB (the awk process's peak resident
// size), lines (lines in the file).

#include "common/history/HistoryFile.h"
#include "common/history/HistoryFormat.h"
#include "common/history/HistoryLines.h"
#include "common/settings/Settings.h"
#include "common/state/Providers.h"
#include "platform/clock/FakeClock.h"
#include "platform/registry/Registry.h"
#include "service/history/HistoryAdapter.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <new>
#include <string>

// ------------------------------------------------------------- heap counting

namespace {
std::atomic<std::int64_t> g_heapNow{0};
std::atomic<std::int64_t> g_heapPeak{0};

void* counted(std::size_t size)
{
    // Each block gets a header of max_align_t size in front, holding the requested size, so the
    // pointer handed out stays as aligned as malloc's and released can subtract the right amount
    // without being told the size.
    auto* block = static_cast<std::size_t*>(std::malloc(size + sizeof(std::max_align_t)));
    if (!block)
        throw std::bad_alloc();
    *block = size;
    // fetch_add returns the total before this block, so adding size again gives the total that
    // includes it.
    const auto now = g_heapNow.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
    auto peak = g_heapPeak.load();
    // Raises the peak only while this total is higher; a failed compare_exchange_weak reloads
    // peak, so the loop ends once the peak is stored or another thread has stored a higher one.
    while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now)) {
    }
    return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
}

void released(void* pointer) noexcept
{
    if (!pointer)
        return;
    // Steps back over the header to reach the pointer malloc returned and the size stored there.
    auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(pointer) - sizeof(std::max_align_t));
    g_heapNow.fetch_sub(static_cast<std::int64_t>(*block));
    std::free(block);
}
} // namespace

// Replacing the global operators sends the plain and array new and delete of the whole process,
// the benchmark library's included, through the counting; the sized deletes ignore their size and
// use the stored one.
void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* pointer) noexcept { released(pointer); }
void operator delete[](void* pointer) noexcept { released(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { released(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { released(pointer); }

using namespace Cartivo;
namespace fs = std::filesystem;

namespace {

// At 30 s a day holds 2,880 lines, so 365 days give 1,051,200 and 91 days give 262,080.
constexpr std::int64_t Poll = 30;
constexpr std::int64_t Day = 86400;
// The generated history starts here (2025-01-01 00:00:00 UTC).
constexpr std::int64_t HistoryStart = 1735689600;
// Trimmed and exported: the first 30 days go.
constexpr std::int64_t DroppedDays = 30;

// The scratch folder, the root for the settings and the history folder.
class Bench {
public:
    // A function-local static: one scratch folder for the whole run, created on first use and
    // removed by the destructor at exit.
    static Bench& instance()
    {
        static Bench bench;
        return bench;
    }
    const fs::path& root() const { return m_root; }
    fs::path historyDir() const { return m_root / "var/lib/cartivo/history"; }

    // One year (or `days`) of readings every 30 s, made once per size.
    const fs::path& master(int days)
    {
        // operator[] inserts an empty path the first time a size is asked for, so an empty path
        // means not yet generated; std::map nodes never move, so the returned reference stays
        // valid.
        auto& path = m_masters[days];
        if (path.empty()) {
            path = m_root / ("master-" + std::to_string(days) + ".csv");
            generate(path, days);
        }
        return path;
    }

    ~Bench()
    {
        std::error_code error;
        // The error_code overload, so a failed removal at exit does not throw.
        fs::remove_all(m_root, error);
    }

private:
    Bench()
    {
        const char* base = std::getenv("CARTIVO_BENCH_DIR");
        // An empty CARTIVO_BENCH_DIR counts as unset; mkdtemp rewrites the XXXXXX in place, hence
        // the writable buffer.
        std::string pattern = (base && *base ? fs::path(base) : fs::current_path()).string() + "/history-bench-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        m_root = pattern;
        ::setenv("CARTIVO_ROOT", m_root.c_str(), 1);
        ::setenv("CARTIVO_EVENT_LOG", (m_root / "events.jsonl").c_str(), 1);
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        // The history folder must exist before any HistoryFile or HistoryAdapter opens a path
        // inside it.
        fs::create_directories(historyDir());
    }

    static void generate(const fs::path& path, int days)
    {
        auto& fsys = Platform::Fs::fileSystem();
        auto out = fsys.openFile(path.string(), Platform::Fs::OpenFor::WriteCreate, 0644);
        // Empties the file in case that path already holds data.
        fsys.truncate(out.get(), 0);
        History::LineWriter writer(fsys, out.get());
        writer.raw(History::headerText("Bench cart", "BENCH-PC", "2.10",
                                       {"Percent Load", "Battery Voltage", "Charge Current", "System Temperature",
                                        "Charge Remaining", "Battery Replacement"}));
        // int days times the int64 Day is computed in 64 bits; 365 * 86400 / 30 = 1,051,200.
        const std::int64_t lines = days * Day / Poll;
        for (std::int64_t i = 0; i < lines; ++i) {
            const std::int64_t t = HistoryStart + i * Poll;
            // The load cycles through 10 to 59 and the charge through 0 to 100, so lines differ
            // while their length stays close.
            writer.raw(History::lineText(History::formatTimeStamp(t, 0),
                                         {std::to_string(10 + i % 50), "25.4", "0.8", "31", std::to_string(i % 101),
                                          "0"}));
        }
        // Writes out whatever LineWriter still holds.
        writer.flush();
    }

    fs::path m_root;
    std::map<int, fs::path> m_masters;
};

void setHistoryPath(const fs::path& path)
{
    // Stores the path in the registry, then reloads the setting, because HistoryFile::Export reads
    // the setting without rereading the registry.
    Platform::registry().setValue(Platform::RegistryRoot::LocalMachine, "Software\\Norvane\\Cartivo\\GlobalUserSettings",
                                  "HistoryFilePath", Platform::RegistryValue::string(path.string()));
    readFromRegistry(configParameter(ConfigIndex::HistoryFilePath));
}

std::string dateText(std::int64_t seconds)
{
    // The leading ten characters of the timestamp; awk compares them as text with the leading ten
    // of each line.
    return History::formatTimeStamp(seconds, 0).substr(0, 10);
}

struct AwkRun {
    double milliseconds = 0;
    long maxRssKiB = 0;
};

AwkRun runAwk(const std::string& program, const fs::path& in, const fs::path& out)
{
    // exec lets awk replace the shell, so the timing covers awk itself; program and paths are
    // wrapped in single quotes for the shell.
    const std::string command = "exec awk '" + program + "' '" + in.string() + "' > '" + out.string() + "'";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const auto stop = std::chrono::steady_clock::now();
    // Any non-zero status from system, whether from the shell, awk or the launch, ends the run.
    if (status != 0) {
        std::cerr << "awk failed: " << command << "\n";
        std::exit(1);
    }
    struct rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    // RUSAGE_CHILDREN covers children already waited for, which by now includes this awk;
    // ru_maxrss is reported in KiB.
    return {std::chrono::duration<double, std::milli>(stop - start).count(), usage.ru_maxrss};
}

// The Power provider with plausible values.
void fillPower(std::int64_t time)
{
    auto& power = powerProvider();
    power.parameter(PowerIndex::TSTMP).setSeconds(static_cast<std::int32_t>(time));
    power.parameter(PowerIndex::TOFFS).setSeconds(0);
    power.parameter(PowerIndex::PL).setLong(12);
    power.parameter(PowerIndex::BV).setDouble(25.44);
    power.parameter(PowerIndex::CC).setDouble(0.84);
    power.parameter(PowerIndex::ST).setLong(31);
    power.parameter(PowerIndex::CR).setLong(97);
    power.parameter(PowerIndex::BR).setLong(0);
}

// The real file system with fdatasync skipped.
class NoSyncFileSystem final : public Platform::Fs::FileSystem {
public:
    using Fd = Platform::Fs::Descriptor;
    using Info = Platform::Fs::FileInfo;
    using OpenFor = Platform::Fs::OpenFor;
    Fd openDirectory(const std::string& p) override { return m_real.openDirectory(p); }
    Fd openDirectoryAt(int d, const std::string& n) override { return m_real.openDirectoryAt(d, n); }
    void makeDirectoryAt(int d, const std::string& n, std::uint32_t m) override { m_real.makeDirectoryAt(d, n, m); }
    void makeDirectories(const std::string& p, std::uint32_t m) override { m_real.makeDirectories(p, m); }
    Fd openFileAt(int d, const std::string& n, OpenFor h, std::uint32_t m) override
    {
        return m_real.openFileAt(d, n, h, m);
    }
    Fd openFile(const std::string& p, OpenFor h, std::uint32_t m) override { return m_real.openFile(p, h, m); }
    std::optional<Info> statAt(int d, const std::string& n) override { return m_real.statAt(d, n); }
    std::optional<Info> statPath(const std::string& p) override { return m_real.statPath(p); }
    Info statOf(int fd) override { return m_real.statOf(fd); }
    std::size_t read(int fd, std::span<char> b) override { return m_real.read(fd, b); }
    std::size_t readAt(int fd, std::span<char> b, std::uint64_t o) override { return m_real.readAt(fd, b, o); }
    void writeAll(int fd, std::span<const char> b) override { m_real.writeAll(fd, b); }
    std::uint64_t seekEnd(int fd) override { return m_real.seekEnd(fd); }
    void truncate(int fd, std::uint64_t s) override { m_real.truncate(fd, s); }
    void setPermissions(int fd, std::uint32_t m) override { m_real.setPermissions(fd, m); }
    void lockExclusive(int fd) override { m_real.lockExclusive(fd); }
    // Only the two sync calls do nothing; every other call goes unchanged to the real file system.
    void syncData(int) override {}
    void sync(int) override {}
    void renameAt(int a, const std::string& f, int b, const std::string& t, bool r) override
    {
        m_real.renameAt(a, f, b, t, r);
    }
    void removeAt(int d, const std::string& n) override { m_real.removeAt(d, n); }

private:
    // Bound once to the process's real file system when the object is built.
    Platform::Fs::FileSystem& m_real = Platform::Fs::fileSystem();
};

Platform::Fs::FileSystem& fileSystemFor(bool sync)
{
    // A static, so it outlives every adapter and HistoryFile that keeps a reference to it.
    static NoSyncFileSystem noSync;
    return sync ? Platform::Fs::fileSystem() : static_cast<Platform::Fs::FileSystem&>(noSync);
}

// ------------------------------------------------------------------ append

void BM_AppendThroughStateUpdated(benchmark::State& state)
{
    auto& bench = Bench::instance();
    // Argument 1 runs with the real fdatasync, 0 with it skipped.
    const bool sync = state.range(0) != 0;
    const auto path = bench.historyDir() / "append.csv";
    // Starts from no file, so the first Write finds the file empty and writes the header first.
    fs::remove(path);
    setHistoryPath(path);
    Platform::FakeClock clock(Platform::Clock::WallTime{std::chrono::seconds{HistoryStart}});
    HistoryAdapter adapter(clock, fileSystemFor(sync));
    adapter.awaitTrim();
    std::int64_t t = HistoryStart;
    for (auto _ : state) {
        // Each iteration appends one reading, 30 s after the previous one.
        fillPower(t);
        adapter.stateUpdated(powerProvider());
        t += Poll;
    }
    // One line per iteration, so items per second are lines per second.
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(sync ? "fdatasync per line" : "sync skipped");
}
BENCHMARK(BM_AppendThroughStateUpdated)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// ----------------------------------------------------------- trim and export

void BM_TrimYear(benchmark::State& state)
{
    auto& bench = Bench::instance();
    const int days = static_cast<int>(state.range(0));
    const bool sync = state.range(1) != 0;
    const auto& master = bench.master(days);
    const auto path = bench.historyDir() / "trim.csv";
    setHistoryPath(path);
    // A year and 30 days after the first line: its first 30 days are due.
    Platform::FakeClock clock(Platform::Clock::WallTime{std::chrono::seconds{HistoryStart + (365 + DroppedDays) * Day}});
    // The sync flag picks which file system the trim writes and renames through.
    HistoryFile file(ConfigIndex::HistoryFilePath, clock, fileSystemFor(sync));

    std::int64_t peak = 0;
    double oursMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Trim replaces the file with its trimmed copy, so every iteration starts again from the
        // untrimmed year, copied outside the timing.
        fs::copy_file(master, path, fs::copy_options::overwrite_existing);
        // Resets the peak to the heap held now, so peak minus base is the most the trim itself
        // adds.
        g_heapPeak = g_heapNow.load();
        const auto base = g_heapNow.load();
        state.ResumeTiming();
        // Timed separately from the library so the ratio uses the trim alone.
        const auto begin = std::chrono::steady_clock::now();
        // Forced, so the trim period and the last trim day do not stop it from running.
        file.Trim(true);
        oursMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        state.PauseTiming();
        // A successful trim reopens the history file; it is closed untimed so the next copy
        // replaces a file nothing holds open.
        file.Close();
        peak = std::max<std::int64_t>(peak, g_heapPeak.load() - base);
        state.ResumeTiming();
    }
    // The same selection by awk: the two header lines and every line dated
    // on or after the first kept day.
    const std::string firstKept = dateText(HistoryStart + DroppedDays * Day);
    // NR <= 2 keeps the two header lines, which trimFile also always copies.
    const auto awk = runAwk("NR <= 2 || substr($0, 1, 10) >= \"" + firstKept + "\"", master,
                            bench.root() / "awk-trim.csv");
    // Equal sizes are the cheap check that both kept the same lines.
    if (fs::file_size(bench.root() / "awk-trim.csv") != fs::file_size(path))
        state.SkipWithError("the trimmed file and awk's output differ in size");
    state.counters["lines"] = static_cast<double>(days * Day / Poll);
    state.counters["awk_ms"] = awk.milliseconds;
    state.counters["awk_maxrss_KiB"] = static_cast<double>(awk.maxRssKiB);
    state.counters["peak_heap_KiB"] = static_cast<double>(peak) / 1024.0;
    // Our mean per iteration over the single awk run: three trims totalling 900 ms against 250 ms
    // for awk give 1.2.
    state.counters["ratio"] = oursMs / static_cast<double>(state.iterations()) / awk.milliseconds;
    state.SetLabel(sync ? "with fsync" : "sync skipped");
}
BENCHMARK(BM_TrimYear)
    ->Args({91, 1})
    ->Args({365, 1})
    ->Args({365, 0})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ExportYear(benchmark::State& state)
{
    auto& bench = Bench::instance();
    const int days = static_cast<int>(state.range(0));
    const auto& master = bench.master(days);
    // The master itself is the history; Export only reads it, and the target is a different file.
    setHistoryPath(master);
    Platform::FakeClock clock;
    HistoryFile file(ConfigIndex::HistoryFilePath, clock);
    const auto target = bench.root() / "export.csv";
    // Export keeps lines whose date is at or after this second.
    const std::int64_t start = HistoryStart + DroppedDays * Day;

    std::int64_t peak = 0;
    double oursMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Same reset as in the trim: the peak measures this export alone.
        g_heapPeak = g_heapNow.load();
        const auto base = g_heapNow.load();
        state.ResumeTiming();
        const auto begin = std::chrono::steady_clock::now();
        // 0 is success; 1 means the target is the history file, 2 another failure; no end date
        // means reading to the end of the file.
        if (file.Export(start, std::nullopt, target.string()) != 0)
            state.SkipWithError("export failed");
        oursMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        state.PauseTiming();
        peak = std::max<std::int64_t>(peak, g_heapPeak.load() - base);
        state.ResumeTiming();
    }
    // The same filter as for the trim, with the date of the export's start.
    const auto awk = runAwk("NR <= 2 || substr($0, 1, 10) >= \"" + dateText(start) + "\"", master,
                            bench.root() / "awk-export.csv");
    if (fs::file_size(bench.root() / "awk-export.csv") != fs::file_size(target))
        state.SkipWithError("the export and awk's output differ in size");
    state.counters["lines"] = static_cast<double>(days * Day / Poll);
    state.counters["awk_ms"] = awk.milliseconds;
    state.counters["awk_maxrss_KiB"] = static_cast<double>(awk.maxRssKiB);
    state.counters["peak_heap_KiB"] = static_cast<double>(peak) / 1024.0;
    state.counters["ratio"] = oursMs / static_cast<double>(state.iterations()) / awk.milliseconds;
}
BENCHMARK(BM_ExportYear)->Arg(91)->Arg(365)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
