// One kind of indication of the engine control: its engine queue, its listener thread and its
// pending list (private to control.cpp and control_delivery.cpp).
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/dmi_indications.h"
#include "engine/dmi_ref.h"
#include "ui/ui.h"

struct DmiIndicationListener {
    explicit DmiIndicationListener(Ref<CDmiIndications> q) : queue(std::move(q)) {}
    ~DmiIndicationListener() { Stop(); }
    DmiIndicationListener(const DmiIndicationListener&) = delete;
    DmiIndicationListener& operator=(const DmiIndicationListener&) = delete;

    // Starts the thread once: it pops with waiting, appends each indication to the pending list and
    // posts message to window; it ends when Pop answers none (the queue was closed).
    void Start(HWND window, UINT message) {
        if (started) return;
        started = true;
        thread = std::thread([this, window, message] {
            for (;;) {
                CDmiIndication* popped = queue->Pop(TRUE);
                if (!popped) return;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    pending.push_back(Ref<CDmiIndication>::Adopt(popped));
                    ++appended;
                    if (pending.size() > highWater) highWater = pending.size();
                }
                ::PostMessage(window, message, 0, 0);
            }
        });
    }
    // Closes the queue (a blocked Pop returns at once) and joins the thread.
    void Stop() {
        if (queue) queue->Close();
        if (thread.joinable()) thread.join();
    }
    // The head of the pending list, or none.
    Ref<CDmiIndication> Take() {
        std::lock_guard<std::mutex> lock(mutex);
        if (pending.empty()) return {};
        Ref<CDmiIndication> head = std::move(pending.front());
        pending.pop_front();
        return head;
    }
    size_t Appended() const {
        std::lock_guard<std::mutex> lock(mutex);
        return appended;
    }
    size_t HighWater() const {
        std::lock_guard<std::mutex> lock(mutex);
        return highWater;
    }
    size_t Count() const {
        std::lock_guard<std::mutex> lock(mutex);
        return pending.size();
    }

    Ref<CDmiIndications> queue;
    std::thread thread;
    bool started = false;
    mutable std::mutex mutex;
    std::deque<Ref<CDmiIndication>> pending;
    size_t appended = 0;
    size_t highWater = 0;
};
