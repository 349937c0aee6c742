/*
 * Keeps add-in events under a lock until the thread they belong to collects them. The enqueue call
 * takes a reference to the target site; drain picks out the events marked for the calling thread
 * or for thread 0, passes their texts to the site as temporary BSTRs and then gives the reference
 * back. The timer procedure does nothing until getEventQueue has run once, because that call
 * publishes the pointer it reads.
 */
#include "EventQueue.h"

#include <algorithm>
#include <atomic>

namespace iehost {

namespace {

std::atomic<EventQueue*> g_queue{nullptr};

struct Bstr {
    explicit Bstr(const std::u16string& text) : value(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    ~Bstr() { SysFreeString(value); }
    BSTR value;
};

void deliver(const QueuedEvent& event)
{
    ISiteEx* site = event.target;
    switch (event.kind) {
    case QueuedEvent::External: {
        Bstr source(event.text1), message(event.text2), data(event.text3);
        site->externalEvent(source.value, message.value, data.value);
        break;
    }
    case QueuedEvent::StatusLine: {
        Bstr text(event.text1);
        site->setStatusLine(text.value);
        break;
    }
    case QueuedEvent::StatusReset:
        site->resetStatusLine();
        break;
    case QueuedEvent::Error: {
        Bstr source(event.text1), description(event.text2);
        site->addError(event.code, source.value, description.value, event.result);
        break;
    }
    default:
        break;
    }
}

} // namespace

void EventQueue::enqueue(ISiteEx* target, QueuedEvent event)
{
    if (!target)
        return;
    // Counted before the event is stored, so that the site is still alive when a later drain calls
    // it.
    target->AddRef();
    event.target = target;
    std::lock_guard<std::mutex> hold(m_lock);
    m_events.push_back(std::move(event));
}

void EventQueue::drain()
{
    const uint32_t here = GetCurrentThreadId();
    auto mine = [here](const QueuedEvent& e) { return e.thread == 0 || e.thread == here; };
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_events.empty() || m_draining)
            return;
        // A delivery that pumps messages can fire the timer again; the nested drain sees this flag
        // and returns at once.
        m_draining = true;
    }
    for (;;) {
        QueuedEvent event;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            // Searched afresh from the front each round, because the deque may change while the
            // lock is free; taking the first match keeps the order.
            const auto it = std::find_if(m_events.begin(), m_events.end(), mine);
            if (it == m_events.end())
                break;
            event = std::move(*it);
            m_events.erase(it);
        }
        // The lock is not held here: a slow page never blocks an add-in thread.
        deliver(event);
        event.target->Release();
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_draining = false;
}

size_t EventQueue::size()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_events.size();
}

EventQueue* getEventQueue()
{
    // Made on first use and kept while the library is loaded.
    static EventQueue queue;
    g_queue.store(&queue);
    return &queue;
}

void eventTimerProc(HWND, UINT, UINT_PTR, DWORD)
{
    if (EventQueue* queue = g_queue.load())
        queue->drain();
}

} // namespace iehost
