/*
 * Implements the normal view's custom widgets: each setter stores its value, returns early when
 * nothing changed and otherwise schedules a repaint, and paintEvent draws from the stored state.
 * LevelBar takes segment geometry, colours and the percentage text from the level bar helpers,
 * IconWidget and DrawerPanel draw application pictures through paintResource, and ElidingLabel
 * keeps the full text while cutting it only when painting, which LinkLabel extends with click and
 * key activation.
 */
#include "app/ViewWidgets.h"

#include "app/ResourceImages.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace Cartivo::App {

namespace {

QColor toColor(const Rgb& rgb)
{
    return QColor(rgb.r, rgb.g, rgb.b);
}

} // namespace

IconWidget::IconWidget(QWidget* parent) : QWidget(parent)
{
    setFixedSize(16, 16);
}

void IconWidget::setResource(int number)
{
    if (number == m_resource)
        return;
    m_resource = number;
    update();
}

void IconWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setRenderHint(QPainter::Antialiasing);
    paintResource(painter, m_resource, QRectF(rect()));
}

LevelBar::LevelBar(LevelScale scale, QWidget* parent) : QWidget(parent), m_scale(scale)
{
    // A scale whose ends are equal, or that has a NaN end, leaves no range to map a value onto, so
    // it falls back to 0 to 100.
    if (!(m_scale.maximum - m_scale.minimum > 0.0) && !(m_scale.maximum - m_scale.minimum < 0.0)) {
        m_scale.minimum = 0.0;
        m_scale.maximum = 100.0;
    }
    QFont barFont(QStringLiteral("Microsoft Sans Serif"));
    barFont.setStyleHint(QFont::SansSerif);
    barFont.setPointSize(9);
    setFont(barFont);
}

void LevelBar::setValue(double value, const QString& text)
{
    if (value == m_value && text == m_text)
        return;
    m_value = value;
    m_text = text;
    update();
}

void LevelBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    painter.fillRect(area, Qt::white);

    const double p = percent();
    // The bar takes 21/27 of the width in integer arithmetic: 270 pixels give 210 for the segments
    // and 60 for the text.
    const int barWidth = area.width() * 21 / 27;
    const int height = area.height() - 1; // the bottom outline is the last row
    painter.setPen(QPen(Qt::black, 1));
    for (int s = 0; s < SegmentCount; ++s) {
        const SegmentBox box = segmentBox(s, barWidth, height);
        const QRectF segment(area.left() + box.x, area.top() + box.y, box.width, box.height);
        // Only segments that segmentFilled reports as reached by the percentage get a colour; the
        // rest are white inside the same black outline.
        painter.setBrush(segmentFilled(s, p) ? toColor(segmentColour(s, m_scale.colours)) : QColor(Qt::white));
        painter.drawRect(segment);
    }

    // The text takes the rest of the width to the right of the bar, centred, in a colour chosen
    // from the percentage.
    const QRect textArea(area.left() + barWidth, area.top(), area.width() - barWidth, area.height());
    painter.fillRect(textArea, Qt::white);
    painter.setPen(toColor(levelTextColour(p, m_scale.colours)));
    painter.drawText(textArea, Qt::AlignHCenter | Qt::AlignVCenter, QString::fromStdString(levelText(p)));
}

ElidingLabel::ElidingLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

QString ElidingLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void ElidingLabel::updateToolTip()
{
    // The tool tip is the full text only while it is cut; it is set only on change.
    const QString tip = isElided() ? text() : QString();
    if (tip != toolTip())
        setToolTip(tip);
}

void ElidingLabel::paintEvent(QPaintEvent* event)
{
    // Run on every paint because there is no setText override: this is where a new text that no
    // longer fits, or now fits, updates the tool tip.
    updateToolTip();
    // Uncut text goes through QLabel's own painting; only the cut version is drawn here, with the
    // label's alignment, palette and enabled state.
    if (!isElided()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(), isEnabled(), shownText(),
                          foregroundRole());
}

void ElidingLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    // A width change can make the text fit or stop fitting, so the tool tip is refreshed after the
    // base handling.
    updateToolTip();
}

LinkLabel::LinkLabel(QWidget* parent) : ElidingLabel(parent) {}

// Appearance, cursor and focus switch together: plain text takes no keyboard focus, so Enter and
// Space reach keyPressEvent only while it is focusable as a link.
void LinkLabel::setLink(bool link)
{
    m_link = link;
    QFont f = font();
    f.setUnderline(link);
    setFont(f);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, link ? QColor(0, 0, 255) : QColor(Qt::black));
    setPalette(pal);
    setCursor(link ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(link ? Qt::StrongFocus : Qt::NoFocus);
}

void LinkLabel::mousePressEvent(QMouseEvent* event)
{
    m_pressed = m_link && event->button() == Qt::LeftButton;
    ElidingLabel::mousePressEvent(event);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // A click needs a left press recorded while a link, a left release while still a link, and the
    // release inside the label; releasing outside cancels it.
    const bool click = m_pressed && m_link && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    ElidingLabel::mouseReleaseEvent(event);
    // activated is emitted last, once m_pressed is cleared and the base handler has run.
    if (click)
        emit activated();
}

void LinkLabel::keyPressEvent(QKeyEvent* event)
{
    if (m_link && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        emit activated();
        return;
    }
    ElidingLabel::keyPressEvent(event);
}

DrawerPanel::DrawerPanel(QWidget* parent) : QWidget(parent) {}

void DrawerPanel::setSteps(std::vector<PictureStep> steps)
{
    // An identical step list causes no repaint.
    if (steps == m_steps)
        return;
    m_steps = std::move(steps);
    update();
}

void DrawerPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (m_steps.empty())
        return;
    // The first step's picture sets the canvas size; a first picture with an empty size leaves the
    // panel plain white.
    const QSize canvas = resourceSize(m_steps.front().resource);
    if (canvas.isEmpty())
        return;
    // Keep the picture's proportions and fit it into the panel.
    const double scale = std::min(width() / static_cast<double>(canvas.width()), height() / static_cast<double>(canvas.height()));
    painter.setRenderHint(QPainter::Antialiasing);
    // Example: a 200 x 100 canvas in a 100 x 80 panel scales by min(0.5, 0.8) = 0.5 and is drawn
    // from the top left.
    painter.scale(scale, scale);
    for (const PictureStep& step : m_steps) {
        const QSize size = resourceSize(step.resource);
        // Steps whose picture has no size are skipped; each other one is drawn at its own offset
        // in canvas coordinates, at its natural size.
        if (!size.isEmpty())
            paintResource(painter, step.resource, QRectF(QPointF(step.x, step.y), QSizeF(size)));
    }
}

} // namespace Cartivo::App
