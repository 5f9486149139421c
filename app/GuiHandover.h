#pragma once
// Hands work from the pipe thread to the GUI thread and waits until the GUI
// thread has done it, like a synchronous window message.
//
// The application's mirror of the providers is only ever written and read on
// the GUI thread: the pipe thread does not parse into it, it hands the
// received text over and waits. So a paint, a timer or a dialog reading the
// mirror can never meet a half-applied message, and no lock is needed.
//
// close() (GUI thread, before the pipe thread is joined) releases a waiting
// pipe thread and makes later hand-overs return at once without running, so
// stopping the connection can never deadlock against a hand-over in flight.

#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace Cartivo::App {

class GuiHandover {
public:
    // `context` lives on the GUI thread; the work runs in its thread's event loop.
    explicit GuiHandover(QObject* context);
    ~GuiHandover();
    GuiHandover(const GuiHandover&) = delete;
    GuiHandover& operator=(const GuiHandover&) = delete;

    // Runs `work` on the GUI thread and returns once it has run (true), or
    // once the hand-over was closed (false; the work is then dropped if it
    // has not started). Called on the GUI thread itself, it runs the work
    // directly.
    bool run(std::function<void()> work);

    // GUI thread: no more hand-overs; waiting callers return false.
    void close();
    bool closed() const;

private:
    struct Shared {
        std::mutex lock;
        std::condition_variable changed;
        bool closed = false;
    };

    QPointer<QObject> m_context;
    std::shared_ptr<Shared> m_shared;
};

} // namespace Cartivo::App
