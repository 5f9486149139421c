#pragma once
// The alert pop-up ("Tooltip"): a balloon next to the tray icon showing the
// alerts' mark-up through CartivoHtmlDrawer. The balloon's pointer touches
// the anchor; which side the balloon takes follows where the anchor is on
// its screen. A click on the close box, a click outside, another window
// becoming active, a menu of ours opening or 10 minutes without change hide
// it; the alerts stay.

#include "app/html/CartivoHtmlDrawer.h"

#include <QPainterPath>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <string>

namespace Cartivo::App {

// Where the pop-up points: the tray icon's rectangle where the desktop tells
// it (its left + 4, top + 6); else the corner of the screen's available area
// nearest to the panel (the side where the screen loses space); else the
// bottom right of the work area.
QPoint popupAnchor(const std::optional<QRect>& trayIcon, const QRect& screen, const QRect& available);

// The balloon's body and pointer placement for an anchor on a screen.
struct BalloonGeometry {
    QRect window; // the whole window (body and pointer), in screen coordinates
    QRect body;   // the rounded body, in window coordinates
    QPoint tip;   // the pointer's tip, in window coordinates
    bool pointerBelow = true;
    bool pointerRight = true;
};
BalloonGeometry balloonGeometry(QSize content, int margin, QPoint anchor, const QRect& screen);

class Tooltip : public QWidget {
    Q_OBJECT
public:
    static constexpr int AutoHideMs = 600000;
    static constexpr int PointerLength = 16;
    static constexpr int PointerWidth = 12;
    static constexpr int PointerInset = 16;
    static constexpr int TrayMargin = 4;
    // Room between the content and the balloon's left and right frame
    // besides the margin (italic text reaches past its measured width); it
    // also puts the template's close icon on the close box.
    static constexpr int SidePadding = 4;
    static constexpr int MaxContentWidth = 380;
    // Every text reads at least this well against the balloon (WCAG AA for
    // normal text); colours of the style sheet that do not are darkened.
    static constexpr double MinimumContrast = 4.5;

    explicit Tooltip(QWidget* parent = nullptr);
    ~Tooltip() override;

    // Shows `markup` pointing at `anchor` (hidden first when visible).
    void showAt(QPoint anchor, const std::string& markup);
    void hidePopup();

    // The close box: 16 x 16, 8 pixels from the body's right and 7 from its top.
    QRect closeBox() const;
    const CartivoHtmlDrawer& content() const noexcept { return m_drawer; }
    const BalloonGeometry& geometryInfo() const noexcept { return m_geometry; }
    bool autoHidePending() const { return m_autoHide.isActive(); }

signals:
    // A link with a help topic was clicked.
    void helpTopicActivated(const QString& topic);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPoint contentOrigin() const;
    QPainterPath balloonPath() const;

    CartivoHtmlDrawer m_drawer;
    BalloonGeometry m_geometry;
    QTimer m_autoHide;
    bool m_filtering = false;
};

} // namespace Cartivo::App
