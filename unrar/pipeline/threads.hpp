// How many threads extraction may use, the calling thread included: one per
// core this process may run on, unless the environment says otherwise
// (VELLUMOX_THREADS=1 keeps all work on the calling thread).
#pragma once

namespace vellumox::engine {

// The number of worker threads that decode entries beside the calling thread,
// which writes: one fewer than the threads allowed; 0 when everything runs on
// the calling thread.
unsigned workerThreads();

}  // namespace vellumox::engine
