#pragma once
// The history graph window ("Cartivo Graphing Tool"): charge remaining and
// load, voltages, currents and temperatures of the history file over a
// chosen range (day, week, month, year, all, or custom), the spans on mains
// shaded, zoom (drag a span, the wheel, "+"/"-") and pan (middle button
// drag, arrow keys) shared by the four charts.
//
// The file is read by a loader thread with a progress bar; later changes of
// the file (the service appending) are read incrementally, and a view that
// showed the latest reading follows the new ones.
//
// Threads: the loader thread only reads the file into a HistoryData of its
// own and posts the result and its progress to the GUI thread; everything
// else runs on the GUI thread. The destructor stops and joins the loader.

#include "app/HistoryData.h"

#include <QWidget>

#include <atomic>
#include <memory>
#include <thread>

class QComboBox;
class QDateTimeEdit;
class QFileSystemWatcher;
class QLabel;
class QLineSeries;
class QProgressBar;

namespace Cartivo::App {

class GraphView;

class HistoryGraphWindow : public QWidget {
    Q_OBJECT
public:
    // `fahrenheit`: temperatures in °F, as the window shows them.
    explicit HistoryGraphWindow(std::string historyPath, bool fahrenheit = false, QWidget* parent = nullptr);
    ~HistoryGraphWindow() override;

    // Reads what the file gained (everything the first time) unless a read
    // is running, in which case one more follows it.
    void refresh();
    bool loading() const noexcept { return m_loading; }

    const HistoryData& data() const noexcept { return m_data; }
    // The time span the charts show, in seconds since 1970.
    std::pair<std::int64_t, std::int64_t> visibleRange() const noexcept { return m_visible; }
    void setRange(GraphRange range);
    void setVisibleRange(std::int64_t from, std::int64_t to);
    // The plotted points of a quantity (null for one no chart plots).
    QLineSeries* series(Quantity q) const;
    // The shaded spans on mains within the visible range.
    const std::vector<std::pair<std::int64_t, std::int64_t>>& shadedSpans() const noexcept { return m_spans; }
    // What the status line says (readings, span, lines skipped, errors).
    QString statusText() const;

    // Zoom by `factor` (below 1 zooms in) around the time `centre`; pan by a
    // share of the visible span (negative: back in time).
    void zoom(double factor, std::int64_t centre);
    void pan(double share);

signals:
    // A read of the file has ended and the charts show it.
    void loaded();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void startRead();
    void readFinished(std::shared_ptr<HistoryData> chunk, HistoryReader::Result result);
    void plot();
    void applyRangeChoice();
    void watchFile();

    HistoryReader m_reader;
    bool m_fahrenheit;
    HistoryData m_data;
    std::pair<std::int64_t, std::int64_t> m_visible{0, 0};
    std::vector<std::pair<std::int64_t, std::int64_t>> m_spans;
    QString m_error;

    QComboBox* m_rangeBox;
    QDateTimeEdit* m_fromEdit;
    QDateTimeEdit* m_toEdit;
    QProgressBar* m_progress;
    QLabel* m_status;
    std::vector<GraphView*> m_views;
    std::array<QLineSeries*, QuantityCount> m_series{};
    QFileSystemWatcher* m_watcher;

    std::thread m_loader;
    std::atomic<bool> m_cancel{false};
    bool m_loading = false;
    bool m_refreshAgain = false;
    bool m_syncing = false;
};

} // namespace Cartivo::App
