#pragma once
// Events that an add-in raises off the page's thread wait here until a service timer on the
// page's thread delivers them, in the order they were queued, over all sites of the process.
#include <winuser.h>

#include <deque>
#include <mutex>
#include <string>

#include "Interfaces.h"

namespace iehost {

struct QueuedEvent {
    enum Kind { External = 0, StatusLine = 1, StatusReset = 2, Error = 3 };
    ISiteEx* target = nullptr;  // counted
    uint32_t thread = 0;        // the target's page thread, whose timer delivers it
    int kind = External;
    std::u16string text1, text2, text3;
    WORD code = 0;
    LONG result = 0;
};

class EventQueue {
public:
    // Takes its own reference to the target.
    void enqueue(ISiteEx* target, QueuedEvent event);
    // Delivers, in order, every queued event of the calling thread's sites; the others wait
    // for their own page's timer. Does nothing inside another drain.
    void drain();
    size_t size();

private:
    std::mutex m_lock;
    std::deque<QueuedEvent> m_events;
    bool m_draining = false;
};

// Created on first use, kept for the life of the process.
EventQueue* getEventQueue();
// The timer procedure of every service's 10 ms thread timer.
void eventTimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);

} // namespace iehost
