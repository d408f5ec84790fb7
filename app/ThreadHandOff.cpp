/*
 * Tells ThreadSanitizer, only in a build that uses it, about the hand-offs Qt makes unseen. A
 * release is keyed on the event's or thread's address before it crosses, and an acquire on the
 * same address where it is received.
 */
#include "app/ThreadHandOff.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include "app/WorkerEventTypes.h"

#if defined(__SANITIZE_THREAD__)
#define VELT_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELT_TSAN 1
#endif
#endif

#ifdef VELT_TSAN
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace {

bool isWorkerEvent(const QEvent* event) {
    const int type = static_cast<int>(event->type());
    return type >= kFirstWorkerEventType && type <= kLastWorkerEventType;
}

class HandOffFilter final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
#ifdef VELT_TSAN
        // The acquire pairs with announceHandOff's release on the same event address before any
        // receiver sees the event. The base filter's result is returned, so no event is ever
        // swallowed.
        if (event != nullptr && isWorkerEvent(event)) __tsan_acquire(event);
#endif
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

void announceHandOff(const QEvent* event) {
#ifdef VELT_TSAN
    if (event != nullptr) __tsan_release(const_cast<QEvent*>(event));
#else
    (void)event;
#endif
}

void installHandOffTracking() {
#ifdef VELT_TSAN
    static bool installed = false;
    // A second call installs no second filter. Without an application object nothing is installed,
    // and the flag stays unset so a later call can try again.
    if (installed || QCoreApplication::instance() == nullptr) return;
    installed = true;
    QCoreApplication::instance()->installEventFilter(new HandOffFilter(QCoreApplication::instance()));
#endif
    (void)isWorkerEvent;
}

void announceJobEnd(const QThread* job) {
#ifdef VELT_TSAN
    if (job != nullptr) __tsan_release(const_cast<QThread*>(job));
#else
    (void)job;
#endif
}

void acceptJobEnd(const QThread* job) {
#ifdef VELT_TSAN
    if (job != nullptr) __tsan_acquire(const_cast<QThread*>(job));
#else
    (void)job;
#endif
}
