#include "app/ResourceImages.h"

#include "app/ResourceIds.h"

#include <QHash>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

#include <memory>

// The pictures live in a static library; naming the resource here keeps the
// linker from dropping it.
static void initPictures()
{
    Q_INIT_RESOURCE(pictures);
}

namespace Cartivo::App {

namespace {

// Renderers are created on first use and kept: the views redraw often and
// parsing the SVG each time would be wasted work. GUI thread only.
QSvgRenderer* renderer(int number)
{
    static QHash<int, std::shared_ptr<QSvgRenderer>> cache;
    static const bool initialised = (initPictures(), true);
    (void)initialised;
    if (auto it = cache.constFind(number); it != cache.constEnd())
        return it.value().get();
    std::shared_ptr<QSvgRenderer> created;
    if (const ResourceEntry* entry = findResource(number)) {
        const QString path = QStringLiteral(":/cartivo/") + QString::fromLatin1(entry->file.data(), static_cast<int>(entry->file.size()));
        auto candidate = std::make_shared<QSvgRenderer>(path);
        if (candidate->isValid())
            created = std::move(candidate);
    }
    cache.insert(number, created);
    return created.get();
}

} // namespace

QSize resourceSize(int number)
{
    QSvgRenderer* r = renderer(number);
    return r ? r->defaultSize() : QSize();
}

void paintResource(QPainter& painter, int number, const QRectF& target)
{
    if (QSvgRenderer* r = renderer(number))
        r->render(&painter, target);
}

QPixmap resourcePixmap(int number, QSize logicalSize, qreal devicePixelRatio)
{
    if (devicePixelRatio <= 0)
        devicePixelRatio = 1.0;
    QPixmap pixmap(logicalSize * devicePixelRatio);
    pixmap.fill(Qt::transparent);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    paintResource(painter, number, QRectF(QPointF(0, 0), QSizeF(logicalSize)));
    return pixmap;
}

QIcon resourceIcon(int number)
{
    QIcon icon;
    if (!renderer(number))
        return icon;
    for (int side : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(resourcePixmap(number, QSize(side, side)));
    return icon;
}

} // namespace Cartivo::App
