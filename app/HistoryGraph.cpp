/*
 * A window of four charts that share one visible time range, fed from the history file. A loader
 * thread runs HistoryReader::readMore, posting progress and the result back to the GUI thread.
 * There readFinished merges the result into m_data and chooses the visible range, and plot redraws
 * every chart from it. The range box, date edits, wheel, middle-button drag, rubber band and keys
 * all end in setVisibleRange. A file watcher calls refresh, which queues one more read if a read
 * is under way.
 */
#include "app/HistoryGraph.h"
#include "app/HistoryGraphWindow.h"

#include "common/settings/Settings.h"
#include "common/state/Providers.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QDateTimeEdit>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QValueAxis>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace Cartivo::App {

namespace {

// Points per series across the chart: about one slice per two pixels.
constexpr int Buckets = 600;

// One chart: its title, unit, the two quantities it plots and a fixed top of the y axis.
struct Panel {
    const char* title;
    const char* unit;
    std::array<Quantity, 2> quantities;
    double fixedMax; // 0: the axis follows the values
};

// The temperature panel is found by its first quantity being System Temperature, so it must stay
// first there.
constexpr std::array<Panel, 4> Panels{{
    {"Charge and load", "%", {Quantity::ChargeRemaining, Quantity::PercentLoad}, 100.0},
    {"Voltage", "V", {Quantity::BatteryVoltage, Quantity::InputVoltage}, 0.0},
    {"Current", "A", {Quantity::ChargeCurrent, Quantity::BatteryCurrent}, 0.0},
    {"Temperature", "\u00b0C", {Quantity::SystemTemperature, Quantity::BatteryTemperature}, 0.0}, // or °F, as the window
}};

struct RangeChoice {
    const char* text;
    GraphRange range;
};

constexpr std::array<RangeChoice, 6> RangeChoices{{
    {"Day", GraphRange::Day},
    {"Week", GraphRange::Week},
    {"Month", GraphRange::Month},
    {"Year", GraphRange::Year},
    {"All", GraphRange::All},
    {"Custom", GraphRange::Custom},
}};

// Green at alpha 40, so the plot shows through the mains shading.
const QColor MainsShade(76, 175, 80, 40);

} // namespace

// One chart of the window; zoom and pan gestures go to the window so the
// four charts move together, and the spans on mains are painted behind the
// plot.
class GraphView : public QChartView {
public:
    // The rubber band zooms only in time. With the chart's own backgrounds hidden, drawBackground
    // paints the base and the shading.
    GraphView(QChart* chart, HistoryGraphWindow& window) : QChartView(chart), m_window(window)
    {
        setRubberBand(QChartView::HorizontalRubberBand);
        setRenderHint(QPainter::Antialiasing, false);
        chart->setBackgroundVisible(false);
        chart->setPlotAreaBackgroundVisible(false);
    }

protected:
    // Spans are clipped to the visible range and mapped through the first series, which is why a
    // chart with no series draws no shading. Each shaded rectangle is at least one pixel wide, so
    // a one-reading span still shows.
    void drawBackground(QPainter* painter, const QRectF& rect) override
    {
        painter->fillRect(rect, palette().base());
        const QList<QAbstractSeries*> all = chart()->series();
        if (all.isEmpty())
            return;
        const QRectF area = chart()->plotArea();
        const auto visible = m_window.visibleRange();
        for (const auto& [from, to] : m_window.shadedSpans()) {
            const qreal x1 = chart()->mapToPosition(QPointF(std::max(from, visible.first) * 1000.0, 0), all.front()).x();
            const qreal x2 = chart()->mapToPosition(QPointF(std::min(to, visible.second) * 1000.0, 0), all.front()).x();
            const QRectF span(chart()->mapToScene(QPointF(x1, area.top())),
                              chart()->mapToScene(QPointF(std::max(x2, x1 + 1.0), area.bottom())));
            painter->fillRect(span, MainsShade);
        }
    }

    void wheelEvent(QWheelEvent* event) override
    {
        // Maps the cursor to a time in milliseconds on series 0. Wheel up zooms in to 0.8 of the
        // span, wheel down out to 1.25, and the time goes to the window in seconds.
        const qreal at = chart()->mapToValue(chart()->mapFromScene(mapToScene(event->position().toPoint())),
                                              chart()->series().value(0)).x();
        m_window.zoom(event->angleDelta().y() > 0 ? 0.8 : 1.25, static_cast<std::int64_t>(at / 1000.0));
        event->accept();
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::MiddleButton) {
            m_panFrom = event->position().x();
            event->accept();
            return;
        }
        QChartView::mousePressEvent(event);
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (event->buttons() & Qt::MiddleButton) {
            const qreal width = std::max<qreal>(chart()->plotArea().width(), 1.0);
            // The drag in plot widths: dragging 100 px right on a 500 px plot gives -0.2, which
            // moves the view a fifth of its span earlier.
            m_window.pan((m_panFrom - event->position().x()) / width);
            m_panFrom = event->position().x();
            event->accept();
            return;
        }
        QChartView::mouseMoveEvent(event);
    }

private:
    HistoryGraphWindow& m_window;
    qreal m_panFrom = 0;
};

// Builds the controls and one GraphView per Panel, wires them to applyRangeChoice and refresh, and
// starts the first read.
HistoryGraphWindow::HistoryGraphWindow(std::string historyPath, bool fahrenheit, QWidget* parent)
    : QWidget(parent, Qt::Window), m_reader(std::move(historyPath)), m_fahrenheit(fahrenheit), m_rangeBox(new QComboBox(this)),
      m_fromEdit(new QDateTimeEdit(this)), m_toEdit(new QDateTimeEdit(this)), m_progress(new QProgressBar(this)),
      m_status(new QLabel(this)), m_watcher(new QFileSystemWatcher(this))
{
    setObjectName(QStringLiteral("graphWindow"));
    setWindowTitle(QString::fromLatin1(GraphWindowTitle));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(900, 760);

    auto* layout = new QVBoxLayout(this);
    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(QStringLiteral("Range:"), this));
    m_rangeBox->setObjectName(QStringLiteral("rangeBox"));
    for (const RangeChoice& choice : RangeChoices)
        m_rangeBox->addItem(QString::fromLatin1(choice.text), static_cast<int>(choice.range));
    controls->addWidget(m_rangeBox);
    m_fromEdit->setObjectName(QStringLiteral("fromEdit"));
    m_toEdit->setObjectName(QStringLiteral("toEdit"));
    for (QDateTimeEdit* edit : {m_fromEdit, m_toEdit}) {
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
        edit->setCalendarPopup(true);
        edit->setEnabled(false);
    }
    controls->addWidget(new QLabel(QStringLiteral("From:"), this));
    controls->addWidget(m_fromEdit);
    controls->addWidget(new QLabel(QStringLiteral("To:"), this));
    controls->addWidget(m_toEdit);
    auto* reset = new QPushButton(QStringLiteral("&Reset Zoom"), this);
    reset->setObjectName(QStringLiteral("resetZoom"));
    controls->addWidget(reset);
    controls->addStretch(1);
    layout->addLayout(controls);

    m_progress->setObjectName(QStringLiteral("loadProgress"));
    // 0 to 1000 matches the share × 1000 that startRead posts.
    m_progress->setRange(0, 1000);
    m_progress->setVisible(false);
    layout->addWidget(m_progress);

    for (const Panel& panel : Panels) {
        auto* chart = new QChart;
        const bool temperature = panel.quantities.front() == Quantity::SystemTemperature;
        const QString unit = temperature && m_fahrenheit ? QStringLiteral("\u00b0F") : QString::fromUtf8(panel.unit);
        chart->setTitle(QStringLiteral("%1 (%2)").arg(QString::fromLatin1(panel.title), unit));
        chart->legend()->setAlignment(Qt::AlignTop); // the plots line up under each other
        chart->setMargins(QMargins(4, 2, 4, 2));
        auto* x = new QDateTimeAxis;
        // A starting format only; plot sets the one for the visible span.
        x->setFormat(QString::fromLatin1(tickFormatForSpan(86400).data()));
        auto* y = new QValueAxis;
        chart->addAxis(x, Qt::AlignBottom);
        chart->addAxis(y, Qt::AlignLeft);
        for (Quantity q : panel.quantities) {
            auto* line = new QLineSeries;
            const auto name = powerProvider().parameter(powerIndexOf(q)).description().displayName();
            line->setName(QString::fromUtf8(name.data(), static_cast<int>(name.size())));
            line->setUseOpenGL(false);
            chart->addSeries(line);
            line->attachAxis(x);
            line->attachAxis(y);
            // Indexed by Quantity; each quantity sits in one panel only.
            m_series[static_cast<std::size_t>(q)] = line;
        }
        // Rubber-band zooms arrive here. m_syncing ignores the change plot itself makes to the
        // axis, which would otherwise call setVisibleRange again.
        connect(x, &QDateTimeAxis::rangeChanged, this, [this](const QDateTime& from, const QDateTime& to) {
            if (!m_syncing)
                setVisibleRange(from.toSecsSinceEpoch(), to.toSecsSinceEpoch());
        });
        auto* view = new GraphView(chart, *this);
        view->setObjectName(QStringLiteral("chart%1").arg(m_views.size()));
        view->setMinimumHeight(150);
        m_views.push_back(view);
        layout->addWidget(view, 1);
    }
    m_status->setObjectName(QStringLiteral("graphStatus"));
    layout->addWidget(m_status);

    connect(m_rangeBox, &QComboBox::currentIndexChanged, this, [this] { applyRangeChoice(); });
    connect(m_fromEdit, &QDateTimeEdit::editingFinished, this, [this] { applyRangeChoice(); });
    connect(m_toEdit, &QDateTimeEdit::editingFinished, this, [this] { applyRangeChoice(); });
    // Reset Zoom reapplies the chosen range and drops any zoom or pan.
    connect(reset, &QPushButton::clicked, this, [this] { applyRangeChoice(); });
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { refresh(); });
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { refresh(); });
    watchFile();
    refresh();
}

HistoryGraphWindow::~HistoryGraphWindow()
{
    // The progress callback then returns false, so readMore stops at its next chunk and the thread
    // can be joined before the members it uses go away.
    m_cancel = true;
    if (m_loader.joinable())
        m_loader.join();
}

// Called after every read as well: a replaced file is a new file that the old watch no longer
// covers.
void HistoryGraphWindow::watchFile()
{
    const QString path = QString::fromStdString(m_reader.path());
    if (path.isEmpty())
        return;
    // The folder too: a trim or a move replaces the file, which ends a watch on it.
    const QString folder = QFileInfo(path).absolutePath();
    if (!m_watcher->directories().contains(folder) && QFileInfo(folder).isDir())
        m_watcher->addPath(folder);
    if (!m_watcher->files().contains(path) && QFileInfo(path).isFile())
        m_watcher->addPath(path);
}

void HistoryGraphWindow::refresh()
{
    // Change signals during a read collapse into one more read once this one has finished.
    if (m_loading) {
        m_refreshAgain = true;
        return;
    }
    startRead();
}

void HistoryGraphWindow::startRead()
{
    if (m_loader.joinable())
        m_loader.join(); // it has ended: it posted its result before returning
    m_loading = true;
    m_refreshAgain = false;
    const bool first = m_data.size() == 0;
    m_progress->setValue(0);
    // The progress bar shows only while nothing has been read yet; later refreshes load without
    // it.
    m_progress->setVisible(first);
    QPointer<HistoryGraphWindow> self(this);
    m_loader = std::thread([this, self] {
        auto chunk = std::make_shared<HistoryData>();
        int shown = -1;
        // While the thread runs, m_reader and the chunk are used on it alone; the GUI thread sees
        // the chunk only in readFinished.
        const auto result = m_reader.readMore(*chunk, [this, &shown](double share) {
            const int value = static_cast<int>(share * 1000.0);
            // Posts only when the per-mille value changes, so a read queues at most about a
            // thousand progress updates.
            if (value != shown) {
                shown = value;
                QMetaObject::invokeMethod(this, [this, value] { m_progress->setValue(value); }, Qt::QueuedConnection);
            }
            return !m_cancel.load();
        });
        QMetaObject::invokeMethod(this, [this, chunk, result] { readFinished(chunk, result); }, Qt::QueuedConnection);
    });
}

void HistoryGraphWindow::readFinished(std::shared_ptr<HistoryData> chunk, HistoryReader::Result result)
{
    m_loading = false;
    m_progress->setVisible(false);
    // Taken before the new data arrives: whether the view reached the last reading, and its width.
    const bool followed = m_data.size() == 0 || m_visible.second >= m_data.times.back();
    const std::int64_t span = m_visible.second - m_visible.first;
    m_error.clear();
    switch (result.status) {
    case HistoryReader::Status::Restart:
        m_data = std::move(*chunk);
        break;
    case HistoryReader::Status::Read:
        m_data.append(std::move(*chunk));
        break;
    case HistoryReader::Status::NoFile:
        m_error = QString::fromStdString(result.detail);
        break;
    case HistoryReader::Status::Cancelled:
        // A cancelled read changed nothing; no plot and no loaded().
        return;
    }
    watchFile();
    if (m_data.size() > 0) {
        // m_visible is still {0, 0} until a range has been set.
        const bool firstShow = m_visible == std::pair<std::int64_t, std::int64_t>{0, 0};
        const auto range = static_cast<GraphRange>(m_rangeBox->currentData().toInt());
        if (firstShow && m_data.times.back() - m_data.times.front() < 86400)
            setRange(GraphRange::All); // less than a day of readings: all of them, not a mostly empty day
        else if (firstShow || result.status == HistoryReader::Status::Restart)
            applyRangeChoice();
        else if (followed && range != GraphRange::Custom)
            setVisibleRange(m_data.times.back() - span, m_data.times.back());
        else
            plot();
    } else {
        plot();
    }
    emit loaded();
    if (m_refreshAgain)
        startRead();
}

void HistoryGraphWindow::setRange(GraphRange range)
{
    // Changing the index also applies the range through currentIndexChanged; the call below
    // applies it when the index was already that range.
    for (int i = 0; i < m_rangeBox->count(); ++i)
        if (m_rangeBox->itemData(i).toInt() == static_cast<int>(range))
            m_rangeBox->setCurrentIndex(i);
    applyRangeChoice();
}

void HistoryGraphWindow::applyRangeChoice()
{
    const auto range = static_cast<GraphRange>(m_rangeBox->currentData().toInt());
    const bool custom = range == GraphRange::Custom;
    m_fromEdit->setEnabled(custom);
    m_toEdit->setEnabled(custom);
    if (m_data.size() == 0) {
        plot();
        return;
    }
    if (custom) {
        // Custom takes its range from the two date edits.
        setVisibleRange(m_fromEdit->dateTime().toSecsSinceEpoch(), m_toEdit->dateTime().toSecsSinceEpoch());
        return;
    }
    const auto [from, to] = rangeEndingAt(range, m_data.times.back(), m_data.times.front());
    setVisibleRange(from, to);
}

void HistoryGraphWindow::setVisibleRange(std::int64_t from, std::int64_t to)
{
    // An empty or reversed range becomes a 60 s one from `from`.
    if (to <= from)
        to = from + 60;
    m_visible = {from, to};
    // Outside Custom the edits show the visible range, set with their signals blocked; in Custom
    // they keep what the user typed.
    if (static_cast<GraphRange>(m_rangeBox->currentData().toInt()) != GraphRange::Custom) {
        const QSignalBlocker a(m_fromEdit), b(m_toEdit);
        m_fromEdit->setDateTime(QDateTime::fromSecsSinceEpoch(from));
        m_toEdit->setDateTime(QDateTime::fromSecsSinceEpoch(to));
    }
    plot();
}

// Keeps `centre` in place and scales both sides: [0, 1000] at 500 with factor 0.8 becomes [100,
// 900]. A factor below 1 zooms in; the span never drops under 60 s.
void HistoryGraphWindow::zoom(double factor, std::int64_t centre)
{
    const auto [from, to] = m_visible;
    centre = std::clamp(centre, from, to);
    const auto newFrom = centre - static_cast<std::int64_t>(std::llround(static_cast<double>(centre - from) * factor));
    const auto newTo = centre + static_cast<std::int64_t>(std::llround(static_cast<double>(to - centre) * factor));
    setVisibleRange(newFrom, std::max(newTo, newFrom + 60));
}

void HistoryGraphWindow::pan(double share)
{
    const auto [from, to] = m_visible;
    // A share of the visible width: [0, 1000] with 0.1 becomes [100, 1100].
    const auto shift = static_cast<std::int64_t>(std::llround(static_cast<double>(to - from) * share));
    setVisibleRange(from + shift, to + shift);
}

void HistoryGraphWindow::keyPressEvent(QKeyEvent* event)
{
    const std::int64_t centre = (m_visible.first + m_visible.second) / 2;
    switch (event->key()) {
    case Qt::Key_Left:
        pan(-0.1);
        break;
    case Qt::Key_Right:
        pan(0.1);
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        // + and = halve the span about its middle, - doubles it; the arrows move a tenth.
        zoom(0.5, centre);
        break;
    case Qt::Key_Minus:
        zoom(2.0, centre);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

QLineSeries* HistoryGraphWindow::series(Quantity q) const
{
    return m_series[static_cast<std::size_t>(q)];
}

void HistoryGraphWindow::plot()
{
    const auto [from, to] = m_visible;
    // The shading for drawBackground is worked out for the visible range only.
    m_spans = mainsSpans(m_data, from, to);
    m_syncing = true;
    for (std::size_t p = 0; p < Panels.size(); ++p) {
        QChart* chart = m_views[p]->chart();
        double low = 0, high = 0;
        bool any = false;
        for (Quantity q : Panels[p].quantities) {
            QLineSeries* line = series(q);
            QList<QPointF> points;
            const bool temperature = q == Quantity::SystemTemperature || q == Quantity::BatteryTemperature;
            // Temperatures are stored in °C and converted per point, so the axis range below is in
            // the shown unit.
            for (auto [x, y] : decimate(m_data, q, from, to, Buckets)) {
                if (temperature)
                    y = displayTemperature(y, m_fahrenheit);
                points.append(QPointF(x, y));
                low = any ? std::min(low, y) : y;
                high = any ? std::max(high, y) : y;
                any = true;
            }
            line->replace(points);
            // Quantities the file never held are hidden, along with their legend entries.
            line->setVisible(m_data.has(q));
            if (auto* marker = chart->legend()->markers(line).value(0))
                marker->setVisible(m_data.has(q));
        }
        // The casts rely on the one date-time and one value axis each chart was given in the
        // constructor.
        auto* x = static_cast<QDateTimeAxis*>(chart->axes(Qt::Horizontal).value(0));
        auto* y = static_cast<QValueAxis*>(chart->axes(Qt::Vertical).value(0));
        x->setRange(QDateTime::fromSecsSinceEpoch(from), QDateTime::fromSecsSinceEpoch(to));
        const std::string_view format = tickFormatForSpan(to - from);
        x->setFormat(QString::fromLatin1(format.data(), static_cast<qsizetype>(format.size())));
        if (Panels[p].fixedMax > 0) {
            y->setRange(0, Panels[p].fixedMax);
        } else if (any) {
            // Pads by a tenth of the range, at least 0.5, rounded outward: 11.8 to 12.6 gives 11
            // to 14. With no points the y axis keeps its last range.
            const double pad = std::max((high - low) * 0.1, 0.5);
            y->setRange(std::floor(low - pad), std::ceil(high + pad));
        }
        // Repaints the viewport so the new shading is drawn behind the plot.
        m_views[p]->viewport()->update();
    }
    m_syncing = false;
    m_status->setText(statusText());
}

QString HistoryGraphWindow::statusText() const
{
    // An error takes precedence over the counts.
    if (!m_error.isEmpty())
        return QStringLiteral("The history cannot be read: %1").arg(m_error);
    if (m_data.size() == 0)
        return m_loading ? QStringLiteral("Reading the history...") : QStringLiteral("The history holds no readings yet.");
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    QString text = QStringLiteral("%1 readings from %2 to %3")
                       .arg(m_data.size())
                       .arg(QDateTime::fromSecsSinceEpoch(m_data.times.front()).toString(format),
                            QDateTime::fromSecsSinceEpoch(m_data.times.back()).toString(format));
    if (m_data.skippedLines > 0)
        text += QStringLiteral("; %1 unreadable lines skipped").arg(m_data.skippedLines);
    text += QStringLiteral(". Shaded: on mains power.");
    return text;
}

QWidget* showHistoryGraph(QWidget* parent, bool fahrenheit)
{
    // One window at a time: the QPointer turns null when WA_DeleteOnClose deletes it, so the next
    // call builds a new window with the path read again. `fahrenheit` takes effect only when the
    // window is built.
    static QPointer<HistoryGraphWindow> window;
    if (!window) {
        ConfigParameter& path = configParameter(ConfigIndex::HistoryFilePath);
        window = new HistoryGraphWindow(std::string(path.value().text()), fahrenheit);
        Q_UNUSED(parent); // a window of its own: it stays when the main window hides
        // Gone before the application's objects are: its loader thread is stopped and joined.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, window, [] { delete window.data(); });
    }
    window->show();
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
    return window;
}

} // namespace Cartivo::App
