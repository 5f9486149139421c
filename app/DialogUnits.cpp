/*
 * Measures base units: the 52-letter advance divided by 26 is twice the average width, halved with
 * rounding up; both units are at least 1.
 */
#include "app/DialogUnits.h"

#include <QFontMetrics>
#include <QString>

#include <algorithm>

namespace Cartivo::App {

DialogUnits::DialogUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_baseX = std::max(1, (letters / 26 + 1) / 2);
    m_baseY = std::max(1, metrics.height());
}

} // namespace Cartivo::App
