#pragma once
// The custom controls of the normal view: the row icons, the two bar graphs,
// the clickable status texts and the drawer panel. Each is a plain widget
// whose object name is its control id (see DetailWindow).

#include "app/DrawerStatus.h"
#include "app/LevelBarLogic.h"

#include <QLabel>
#include <QWidget>

#include <vector>

namespace Cartivo::App {

// A 16 x 16 icon drawn from one of the application's pictures on white.
class IconWidget : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int resource READ resource)
public:
    explicit IconWidget(QWidget* parent = nullptr);
    int resource() const noexcept { return m_resource; }
    void setResource(int number);
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_resource = 0;
};

// The bar graph of charge remaining or load: ten rising segments on the
// left 21/27 and the percentage on the right.
class LevelBar : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text)
public:
    LevelBar(LevelScale scale, QWidget* parent = nullptr);

    // The reading and its display text (the accessible text of the control).
    void setValue(double value, const QString& text);
    double value() const noexcept { return m_value; }
    QString text() const { return m_text; }
    double percent() const noexcept { return levelPercent(m_value, m_scale); }
    const LevelScale& scale() const noexcept { return m_scale; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LevelScale m_scale;
    double m_value = 0.0;
    QString m_text;
};

// A static text that shows as much of its text as fits its width, ending in
// "…" when it has to cut, with the whole text as its tool tip then (and no
// tool tip while the whole text shows). text() stays the whole text: the cut
// is made when painting, so setText() from anywhere keeps working.
class ElidingLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidingLabel(QWidget* parent = nullptr);
    // What the label shows at its current width.
    QString shownText() const;
    bool isElided() const { return shownText() != text(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateToolTip();
};

// A static text that can turn into a link: blue (0, 0, 255), underlined,
// with a hand cursor, activated by a left click or by Enter or Space while
// it has the focus. As plain text it is an ordinary label.
class LinkLabel : public ElidingLabel {
    Q_OBJECT
    Q_PROPERTY(bool link READ isLink)
public:
    explicit LinkLabel(QWidget* parent = nullptr);
    void setLink(bool link);
    bool isLink() const noexcept { return m_link; }

signals:
    void activated();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_link = false;
    bool m_pressed = false;
};

// The drawer bank picture: composition steps drawn into a canvas of the
// first picture's size, scaled to fit the panel, top-left aligned.
class DrawerPanel : public QWidget {
    Q_OBJECT
public:
    explicit DrawerPanel(QWidget* parent = nullptr);
    void setSteps(std::vector<PictureStep> steps);
    const std::vector<PictureStep>& steps() const noexcept { return m_steps; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<PictureStep> m_steps;
};

} // namespace Cartivo::App
