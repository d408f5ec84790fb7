#pragma once
// Worker events cross threads through Qt's posted-event queue. Debian's Qt is not built
// with ThreadSanitizer, so the queue's lock is invisible to it and every event a worker
// allocates and the GUI thread reads looks like a race. These calls state the hand-off
// explicitly; outside a ThreadSanitizer build they do nothing.
class QEvent;
class QThread;

// On the worker, just before the event is posted.
void announceHandOff(const QEvent* event);

// On the GUI thread: an application-wide filter that accepts the hand-off of every worker
// event before its receiver sees it. Call once the application object exists.
void installHandOffTracking();

// A job's thread ends inside Qt (QThread::wait is just as invisible): the job announces
// the end of its thread, and whoever destroys the job after waiting accepts it first.
void announceJobEnd(const QThread* job);
void acceptJobEnd(const QThread* job);
