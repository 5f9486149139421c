#pragma once
// The captions the application's windows and message boxes may carry, each
// exactly as the window system is to show it, and a recorder of the captions
// of every top-level window (dialog, message box, main window) a test program
// shows. QtTestEnvironment records them all and, at the end of the program,
// fails for any caption not in the list: a new dialog or box adds its caption
// here.

#include <QObject>
#include <QString>

#include <set>

namespace Cartivo::Test {

// Whether `title` is one of the application's captions.
bool isApplicationCaption(const QString& title);

class CaptionRecorder : public QObject {
public:
    const std::set<QString>& titles() const noexcept { return m_titles; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::set<QString> m_titles;
};

} // namespace Cartivo::Test
