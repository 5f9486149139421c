/*
 * Places and draws the alert balloon. popupAnchor() picks the point to aim at, and
 * balloonGeometry() turns the content size and that point into window, body and pointer
 * rectangles. Tooltip::showAt() lays out the mark-up, applies the geometry, shapes the window
 * mask, shows the window and installs an application-wide event filter. hidePopup() undoes the
 * filter and the auto-hide timer. Painting, hit tests and the close box all measure from the
 * stored m_geometry, so they stay consistent with the last showAt().
 */
#include "app/AlertPopup.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRegion>
#include <QScreen>

#include <algorithm>

namespace Cartivo::App {

// Ties between lost margins favour the top, then the left, and otherwise the bottom-right corner.
QPoint popupAnchor(const std::optional<QRect>& trayIcon, const QRect& screen, const QRect& available)
{
    if (trayIcon && trayIcon->isValid() && !trayIcon->isEmpty())
        return trayIcon->topLeft() + QPoint(4, 6);
    if (available.isValid() && available != screen) {
        // The panel sits where the screen loses space; its right or bottom end holds the tray.
        const int lostTop = available.top() - screen.top();
        // For a 1920x1080 screen with a 40-pixel panel at the bottom, the available area is
        // (0,0,1920,1040), lostBottom is 1079-1039 = 40 and the rest are 0, so the result is
        // (1919,1039).
        const int lostBottom = screen.bottom() - available.bottom();
        const int lostLeft = available.left() - screen.left();
        const int lostRight = screen.right() - available.right();
        const int most = std::max({lostTop, lostBottom, lostLeft, lostRight});
        if (most == lostTop)
            return {available.right(), available.top()};
        if (most == lostLeft)
            return {available.left(), available.bottom()};
        return available.bottomRight();
    }
    return (available.isValid() ? available : screen).bottomRight();
}

// Example: content 200x100 with margin 4 gives a 208x108 body and a height of 124. An anchor at
// (1915,1050) on a 1920x1080 screen puts the pointer below and right, with its tip at (191,123).
// The window's left is then 1724 and its right 1931, so it is moved to right 1919 and left 1712.
// The tip's x becomes 1915-1712 = 203.
BalloonGeometry balloonGeometry(QSize content, int margin, QPoint anchor, const QRect& screen)
{
    BalloonGeometry g;
    const QSize body = content + QSize(2 * margin, 2 * margin);
    // Away from the nearer screen edges: above an anchor in the lower half,
    // left of an anchor in the right half.
    g.pointerBelow = anchor.y() >= screen.center().y();
    g.pointerRight = anchor.x() >= screen.center().x();
    const int width = body.width();
    const int height = body.height() + Tooltip::PointerLength;
    // With the pointer above, the body starts PointerLength rows down to leave room for it.
    g.body = QRect(QPoint(0, g.pointerBelow ? 0 : Tooltip::PointerLength), body);
    const int tipX = g.pointerRight ? width - 1 - Tooltip::PointerInset : Tooltip::PointerInset;
    g.tip = QPoint(tipX, g.pointerBelow ? height - 1 : 0);
    g.window = QRect(anchor - g.tip, QSize(width, height));
    // Keep the body on the screen along the edge the anchor is on; an icon
    // nearer the screen's side than the pointer's inset then gets the
    // pointer moved along the body, so its tip still touches the anchor.
    if (g.window.left() < screen.left())
        g.window.moveLeft(screen.left());
    if (g.window.right() > screen.right())
        g.window.moveRight(screen.right());
    // Recomputed after the horizontal clamp so the tip still lands on the anchor, and is kept
    // inside the window's width.
    g.tip.setX(std::clamp(anchor.x() - g.window.left(), 0, width - 1));
    return g;
}

// ToolTip, frameless and stay-on-top flags, with no focus and showing without activation, keep the
// balloon from taking focus away from the user's window. Mouse tracking delivers moves without a
// pressed button for link hover.
Tooltip::Tooltip(QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    setObjectName(QStringLiteral("CartivoTooltip"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setMouseTracking(true);
    m_autoHide.setSingleShot(true);
    m_autoHide.setInterval(AutoHideMs);
    connect(&m_autoHide, &QTimer::timeout, this, &Tooltip::hidePopup);
}

Tooltip::~Tooltip()
{
    // The filter is installed on the whole application, so it must be removed if the pop-up is
    // destroyed while shown.
    if (m_filtering)
        qApp->removeEventFilter(this);
}

void Tooltip::showAt(QPoint anchor, const std::string& markup)
{
    // Hiding first restarts the auto-hide timer and the filter cleanly for the new content.
    if (isVisible())
        hidePopup();
    QScreen* screen = QGuiApplication::screenAt(anchor);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // Falls back to a fixed 1024x768 area when no screen is found at all.
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    // The text is laid out at most 380 - 8 = 372 pixels wide, then the 4-pixel padding on each
    // side is added back to the measured size.
    const QSize content = m_drawer.prepare(markup, MaxContentWidth - 2 * SidePadding, this) + QSize(2 * SidePadding, 0);
    m_drawer.ensureContrast(palette().color(QPalette::ToolTipBase), MinimumContrast);
    m_geometry = balloonGeometry(content, TrayMargin, anchor, area);
    setFixedSize(m_geometry.window.size());
    move(m_geometry.window.topLeft());
    // The window takes the balloon's shape (no compositor needed).
    QPainterPathStroker frame;
    frame.setWidth(2);
    const QPainterPath outline = balloonPath().united(frame.createStroke(balloonPath()));
    // Besides the balloon and a 2-pixel frame stroke around it, the mask includes the body's full
    // height from 8 pixels inside each side.
    setMask(QRegion(outline.toFillPolygon().toPolygon()).united(QRegion(m_geometry.body.adjusted(8, 0, -8, 0))));
    show();
    raise();
    m_autoHide.start();
    // Guard so the filter is installed at most once while shown.
    if (!m_filtering) {
        qApp->installEventFilter(this);
        m_filtering = true;
    }
    update();
}

void Tooltip::hidePopup()
{
    m_autoHide.stop();
    if (m_filtering) {
        qApp->removeEventFilter(this);
        m_filtering = false;
    }
    hide();
}

QPoint Tooltip::contentOrigin() const
{
    // Content starts 8 pixels right of and 4 pixels below the body's top-left corner: the margin
    // plus side padding, then the margin alone.
    return m_geometry.body.topLeft() + QPoint(TrayMargin + SidePadding, TrayMargin);
}

QRect Tooltip::closeBox() const
{
    // With a body from x 0 to 207, the box spans x 184 to 199, leaving 8 pixels up to the right
    // edge.
    return {m_geometry.body.right() + 1 - 8 - 16, m_geometry.body.top() + 7, 16, 16};
}

QPainterPath Tooltip::balloonPath() const
{
    QPainterPath body;
    // The half-pixel inset puts the 1-pixel outline on pixel centres.
    body.addRoundedRect(QRectF(m_geometry.body).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    const qreal tipX = m_geometry.tip.x() + 0.5;
    const qreal half = PointerWidth / 2.0;
    // The pointer's base is 12 pixels wide and extends from the tip toward the body's centre, so
    // one side of the triangle is vertical above or below the tip.
    const qreal baseX = m_geometry.pointerRight ? tipX - half : tipX + half;
    // The base lies on the body's bottom row, or one row inside its top, so the union joins
    // pointer and body without a gap.
    const qreal base = m_geometry.pointerBelow ? m_geometry.body.bottom() : m_geometry.body.top() + 1;
    QPainterPath pointer;
    pointer.moveTo(baseX - half, base);
    pointer.lineTo(tipX, m_geometry.tip.y() + 0.5);
    pointer.lineTo(baseX + half, base);
    pointer.closeSubpath();
    return body.united(pointer);
}

void Tooltip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath balloon = balloonPath();
    painter.fillPath(balloon, palette().color(QPalette::ToolTipBase));
    painter.setPen(QPen(palette().color(QPalette::ToolTipText), 1));
    painter.drawPath(balloon);
    m_drawer.draw(painter, QRect(contentOrigin(), m_drawer.size()));
}

void Tooltip::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    // The close box is checked before links and for any mouse button.
    if (closeBox().contains(pos)) {
        hidePopup();
        return;
    }
    const int link = m_drawer.hitTest(pos - contentOrigin());
    // Only the left button follows links; hitTest gives a negative index off any link.
    if (event->button() == Qt::LeftButton && link >= 0) {
        const auto& target = m_drawer.links()[static_cast<std::size_t>(link)];
        if (!target.href.empty())
            emit helpTopicActivated(QString::fromStdString(target.href));
    }
}

void Tooltip::mouseMoveEvent(QMouseEvent* event)
{
    const int link = m_drawer.hitTest(event->position().toPoint() - contentOrigin());
    // Repaints only when the hovered link changes, not on every move.
    if (link != m_drawer.hoveredLink()) {
        m_drawer.setHoveredLink(link);
        update();
    }
    setCursor(link >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

bool Tooltip::eventFilter(QObject* watched, QEvent* event)
{
    // A click anywhere else, or another window of ours becoming active, hides the pop-up.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::NonClientAreaMouseButtonPress:
        // Clicks inside the balloon's own window are left to mousePressEvent.
        if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->window() != this && isVisible())
            hidePopup();
        break;
    case QEvent::WindowActivate:
        if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->isWindow() && widget != this && isVisible())
            hidePopup();
        break;
    case QEvent::Show:
        // A menu of ours (the tray's, the toolbar's) opening would be covered by the pop-up.
        if (auto* widget = qobject_cast<QWidget*>(watched);
            widget && widget->isWindow() && widget->windowType() == Qt::Popup && isVisible())
            hidePopup();
        break;
    default:
        break;
    }
    // Every event is passed on unchanged; the filter only watches.
    return false;
}

} // namespace Cartivo::App
