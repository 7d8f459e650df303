#pragma once
// The end of the application after its main loop: the work its engines
// still have queued gets a bounded time to finish, then every queue stops
// between two steps and no thread of theirs is left running while the
// process's statics are destroyed.

// How long the queued work may take at quit.
inline constexpr double kRVDQuitDrainSeconds = 2;

// Drains and stops the process's queues (see platform::dispatch::
// quitSerialQueues), then its HTTP clients (platform::network::
// quitHttpClients); logs, per queue, the steps it had to drop. Call it on
// the main thread, after the last page is gone and before main returns.
void rvdFinishQueuedWork(double seconds = kRVDQuitDrainSeconds);
