// The report descriptor parser on the golden descriptors of tests/data/hid/,
// driven by the table in report_descriptors.txt.
#include "platform/hid/ReportDescriptor.h"

#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

using namespace Cartivo::Platform;

namespace {

// The golden descriptors and their table are found in the source tree through sourceDir.
std::filesystem::path dataDir()
{
    return Cartivo::Test::sourceDir() / "tests" / "data" / "hid";
}

// Reads the whole file as bytes; a missing file gives an empty vector, which the golden test
// rejects with its own assertion.
std::vector<std::uint8_t> readBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Golden {
    std::string file;
    bool ok;
    bool numbered;
    HidReportLengths lengths;
};

// Each non-empty line not starting with # holds, separated by whitespace: a file name, ok or
// another result, yes or no for numbered reports, then the feature, input and output lengths. The
// lengths are read only for ok rows.
std::vector<Golden> goldenTable()
{
    std::vector<Golden> rows;
    std::istringstream table(Cartivo::Test::readFile(dataDir() / "report_descriptors.txt"));
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string file, result, numbered, feature, input, output;
        fields >> file >> result >> numbered >> feature >> input >> output;
        // A row whose result is not ok keeps default lengths and expects a ReportDescriptorError
        // instead.
        Golden row{file, result == "ok", numbered == "yes", {}};
        if (row.ok)
            row.lengths = {static_cast<std::uint16_t>(std::stoi(feature)), static_cast<std::uint16_t>(std::stoi(input)),
                           static_cast<std::uint16_t>(std::stoi(output))};
        rows.push_back(row);
    }
    return rows;
}

} // namespace

TEST(ReportDescriptor, GoldenDescriptors)
{
    const auto rows = goldenTable();
    // Requiring at least five rows keeps a missing or emptied table from passing with nothing
    // checked.
    ASSERT_GE(rows.size(), 5u) << "report_descriptors.txt not found or empty";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        const auto bytes = readBytes(dataDir() / row.file);
        ASSERT_FALSE(bytes.empty());
        if (!row.ok) {
            EXPECT_THROW(parseReportDescriptor(bytes), ReportDescriptorError);
            continue;
        }
        const auto summary = parseReportDescriptor(bytes);
        EXPECT_EQ(summary.numbered, row.numbered);
        EXPECT_EQ(summary.lengths, row.lengths);
    }
}

TEST(ReportDescriptor, ReportsPerIdOfTheQd32LikeDescriptor)
{
    const auto summary = parseReportDescriptor(readBytes(dataDir() / "09ae_3105_qd32_like.bin"));
    // The reports list is compared whole, so the order of all nine entries and every one of their
    // fields must match.
    const std::vector<ReportBits> expected = {
        {21, 0, 0, 16}, {24, 0, 0, 16}, {26, 0, 0, 16}, {30, 0, 0, 8},  {33, 0, 0, 8},
        {35, 0, 0, 8},  {50, 0, 0, 32}, {62, 0, 0, 32}, {194, 0, 0, 32},
    };
    EXPECT_EQ(summary.reports, expected);
}

TEST(ReportDescriptor, EveryPrefixOfAGoodDescriptorIsParsedOrRefusedWithoutCrashing)
{
    const auto bytes = readBytes(dataDir() / "2047_0971_several_report_ids.bin");
    // Every length from 0 to the full size is tried, the empty one included. Each must either
    // parse or throw ReportDescriptorError; any other exception or a crash fails the test.
    for (std::size_t size = 0; size <= bytes.size(); ++size) {
        try {
            const auto summary = parseReportDescriptor(std::span(bytes.data(), size));
            // A prefix that parses may describe fewer reports, but its input length must never
            // exceed 9.
            EXPECT_LE(summary.lengths.input, 9);
        } catch (const ReportDescriptorError&) {
        }
    }
}

TEST(ReportDescriptor, EmptyDescriptorHasNoReports)
{
    // An empty descriptor is valid: it has no numbered reports and all lengths are zero, and it is
    // not an error.
    const auto summary = parseReportDescriptor({});
    EXPECT_FALSE(summary.numbered);
    EXPECT_EQ(summary.lengths, HidReportLengths{});
}
