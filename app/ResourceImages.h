#pragma once
// Drawing the application's pictures (ResourceIds.h) with Qt: every picture
// is an SVG, rendered at the device's pixel ratio so it stays sharp on high
// resolution screens. A number without a picture draws nothing.

#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QSize>

class QPainter;

namespace Cartivo::App {

// The picture's own size in picture pixels (its SVG's width and height);
// empty when there is no such picture.
QSize resourceSize(int number);

// Draws the picture into `target` (logical coordinates of the painter).
void paintResource(QPainter& painter, int number, const QRectF& target);

// The picture as a pixmap of `logicalSize` for a device pixel ratio.
QPixmap resourcePixmap(int number, QSize logicalSize, qreal devicePixelRatio = 1.0);

// An icon holding the picture at the usual icon sizes (16 to 256 pixels).
QIcon resourceIcon(int number);

} // namespace Cartivo::App
