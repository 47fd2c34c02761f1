// How many threads extraction may use: every core unless the environment
// says otherwise (VELLUMOX_THREADS=1 keeps all work on the calling thread).
#pragma once

namespace vellumox::engine {

// The number of worker threads that decode entries beside the calling thread;
// 0 when everything runs on the calling thread.
unsigned workerThreads();

}  // namespace vellumox::engine
