/*
 * Runs work on the context object's thread by posting a queued lambda and blocking the caller
 * until it has run. A shared lock, condition variable and closed flag let close() release every
 * waiting caller at once. Each call gets its own ticket, so it waits only for its own work.
 */
#include "app/GuiHandover.h"

#include <QThread>

namespace Cartivo::App {

GuiHandover::GuiHandover(QObject* context) : m_context(context), m_shared(std::make_shared<Shared>()) {}

GuiHandover::~GuiHandover()
{
    close();
}

bool GuiHandover::run(std::function<void()> work)
{
    QObject* context = m_context.data();
    if (!context || closed())
        return false;
    // On the GUI thread itself, posting and then waiting would block the very event loop that must
    // run the work, so it runs at once.
    if (QThread::currentThread() == context->thread()) {
        work();
        return true;
    }

    struct Ticket {
        bool done = false;
    };
    // The lambda holds the ticket and Shared by shared_ptr, so a late run after this object is
    // gone still touches live memory.
    auto ticket = std::make_shared<Ticket>();
    auto shared = m_shared;
    const bool posted = QMetaObject::invokeMethod(
        context,
        [shared, ticket, work = std::move(work)] {
            {
                std::lock_guard guard(shared->lock);
                if (shared->closed)
                    return;
            }
            work();
            std::lock_guard guard(shared->lock);
            ticket->done = true;
            shared->changed.notify_all();
        },
        Qt::QueuedConnection);
    if (!posted)
        return false;

    std::unique_lock guard(shared->lock);
    // Wakes on its own ticket or on close; closing while the work runs makes this return false
    // even though the work goes on.
    shared->changed.wait(guard, [&] { return ticket->done || shared->closed; });
    return ticket->done;
}

void GuiHandover::close()
{
    std::lock_guard guard(m_shared->lock);
    m_shared->closed = true;
    m_shared->changed.notify_all();
}

bool GuiHandover::closed() const
{
    std::lock_guard guard(m_shared->lock);
    return m_shared->closed;
}

} // namespace Cartivo::App
