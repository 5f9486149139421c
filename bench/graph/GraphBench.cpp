// The history graph's load of a year of readings.
//
//   GraphLoadYear: the graph's reader takes the whole file (1,051,200 lines,
//   one reading every 30 s for 365 days, generated here) into its columns,
//   then the "Year" range is cut into the series the four charts draw.
//   ServiceReaderYear: the service's history reader (LineReader and the
//   per-line date LineDates gives, as Trim and Export use them) over the same
//   file in the same run, as the floor the graph's load is measured against.
//
// Goal: the graph's load under 2 s and under 200 MB.
//
// Counters: lines, points (drawn points of all series), rss_growth_MiB (the
// process's peak resident size grew by this much during the benchmark; the
// service reader runs first, so the graph's row shows what the graph adds).
//
// The file goes to a scratch folder under the working directory, or under
// $CARTIVO_BENCH_DIR.

#include "app/HistoryData.h"
#include "common/history/HistoryFormat.h"
#include "common/history/HistoryLines.h"
#include "platform/fs/FileSystem.h"

#include <QLineSeries>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace Cartivo;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t YearLines = 1'051'200;
constexpr std::int64_t Start = 1'735'689'600; // 2025-01-01T00:00:00Z

fs::path scratch()
{
    const char* dir = std::getenv("CARTIVO_BENCH_DIR");
    return fs::path(dir ? dir : fs::current_path()) / "cartivo-graph-bench";
}

const fs::path& yearFile()
{
    static const fs::path path = [] {
        fs::create_directories(scratch());
        const fs::path file = scratch() / "year.csv";
        std::FILE* out = std::fopen(file.c_str(), "wb");
        if (!out)
            std::abort();
        std::fputs("Norvane Cartivo History for cart: Bench, firmware version: 2.10\r\n"
                   "Date,Percent Load,Battery Voltage,Charge Current,System Temperature,Charge Remaining,"
                   "Battery Replacement\r\n",
                   out);
        for (std::size_t i = 0; i < YearLines; ++i) {
            const std::string stamp = History::formatTimeStamp(Start + static_cast<std::int64_t>(i) * 30, 0);
            std::fprintf(out, "%s,%d,25.%d,%s,%d,%d,0\r\n", stamp.c_str(), static_cast<int>(10 + i % 40),
                         static_cast<int>(i % 10), (i / 480) % 2 ? "0.0" : "1.5", static_cast<int>(28 + i % 6),
                         static_cast<int>(40 + i % 60));
        }
        std::fclose(out);
        return file;
    }();
    return path;
}

long peakRssKiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void ServiceReaderYear(benchmark::State& state)
{
    const fs::path& file = yearFile();
    const long before = peakRssKiB();
    std::size_t lines = 0;
    for (auto _ : state) {
        auto& files = Platform::Fs::fileSystem();
        Platform::Fs::Descriptor in = files.openFile(file.string(), Platform::Fs::OpenFor::Read, 0);
        History::LineReader reader(files, in.get());
        History::LineDates dates;
        std::string_view line;
        lines = 0;
        std::int64_t sum = 0;
        while (reader.next(line)) {
            sum += dates.of(line).value_or(0);
            ++lines;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["rss_growth_MiB"] = static_cast<double>(peakRssKiB() - before) / 1024.0;
}

void GraphLoadYear(benchmark::State& state)
{
    const fs::path& file = yearFile();
    const long before = peakRssKiB();
    std::size_t lines = 0, points = 0;
    for (auto _ : state) {
        App::HistoryReader reader(file.string());
        App::HistoryData data;
        reader.readMore(data, [](double) { return true; });
        const auto [from, to] = App::rangeEndingAt(App::GraphRange::Year, data.times.back(), data.times.front());
        points = 0;
        for (std::size_t q = 0; q < App::QuantityCount; ++q) {
            QLineSeries series;
            QList<QPointF> list;
            for (const auto& [x, y] : App::decimate(data, static_cast<App::Quantity>(q), from, to, 600))
                list.append(QPointF(x, y));
            series.replace(list);
            points += static_cast<std::size_t>(series.count());
        }
        benchmark::DoNotOptimize(App::mainsSpans(data, from, to).size());
        lines = data.size();
    }
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["points"] = static_cast<double>(points);
    state.counters["rss_growth_MiB"] = static_cast<double>(peakRssKiB() - before) / 1024.0;
}

} // namespace

BENCHMARK(ServiceReaderYear)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(GraphLoadYear)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(scratch(), ignored);
    return 0;
}
