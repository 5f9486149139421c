/*
 * Resolves a report id for a VX300 family by precedence: CV differences (CV family only), then the
 * shared differences, then the discarded list, then the QD32 map. The required length runs all 256
 * ids through that same resolution.
 */
#include "service/power/Vx300ReportMap.h"

#include <algorithm>
#include <span>

namespace {

const Qd32ReportField* findIn(std::span<const Qd32ReportField> rows, std::uint8_t id) noexcept
{
    const auto row = std::find_if(rows.begin(), rows.end(), [id](const auto& r) { return r.id == id; });
    return row == rows.end() ? nullptr : &*row;
}

std::size_t endOf(const Qd32ReportField& row) noexcept
{
    return static_cast<std::size_t>(row.offset) + row.size;
}

} // namespace

const Qd32ReportField* vx300Field(Vx300Family family, std::uint8_t id) noexcept
{
    // The CV table is checked first, so its rows override both the shared differences and the QD32
    // rows.
    if (family == Vx300Family::CV)
        if (const auto* row = findIn(Vx300CvDifferences, id))
            return row;
    if (const auto* row = findIn(Vx300Differences, id))
        return row;
    // Discarded ids yield null even when the QD32 map has a row for them.
    if (std::find(Vx300Discarded.begin(), Vx300Discarded.end(), id) != Vx300Discarded.end())
        return nullptr;
    return qd32Field(id);
}

std::size_t vx300RequiredReportLength(Vx300Family family) noexcept
{
    std::size_t length = 0;
    // The rows for 31 and 87 sit at offset 1 with size 4, so the result is 5 for both families.
    for (int id = 0; id < 256; ++id)
        if (const auto* row = vx300Field(family, static_cast<std::uint8_t>(id)))
            length = std::max(length, endOf(*row));
    return length;
}
