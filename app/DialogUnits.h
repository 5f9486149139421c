#pragma once
// Dialog units: the window's layout is given in the units dialog templates
// use, a quarter of the font's average character width across and an eighth
// of its height down, so the whole view scales with the font (and with it
// the screen's resolution).

#include <QFont>
#include <QRect>
#include <QSize>

namespace Cartivo::App {

class DialogUnits {
public:
    // Base units measured from the font: the average width of the 52 Latin
    // letters (rounded as dialog managers round it) and the line height.
    explicit DialogUnits(const QFont& font);
    DialogUnits(int baseX, int baseY) : m_baseX(baseX), m_baseY(baseY) {}

    int x(int units) const noexcept { return (units * m_baseX + 2) / 4; }
    int y(int units) const noexcept { return (units * m_baseY + 4) / 8; }
    QRect rect(int x0, int y0, int w, int h) const noexcept { return {x(x0), y(y0), x(w), y(h)}; }
    QSize size(int w, int h) const noexcept { return {x(w), y(h)}; }

    int baseX() const noexcept { return m_baseX; }
    int baseY() const noexcept { return m_baseY; }

private:
    int m_baseX = 6;
    int m_baseY = 13;
};

} // namespace Cartivo::App
