#pragma once
// The range of event types the worker jobs post (WorkerThreads.h defines the events). The
// hand-off tracking tells a worker event from Qt's own by this range alone, so it needs
// nothing else of the jobs.
inline constexpr int kFirstWorkerEventType = 65432;
inline constexpr int kLastWorkerEventType = 65438;
