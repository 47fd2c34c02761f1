// Threads started on another core than the thread that starts them.
//
// A kernel may put a new thread on its creator's core (some pack threads onto
// as few cores as they can), where it runs only once the creator sleeps or
// its time slice ends: a few milliseconds on the machines we measure, while
// the creator goes on decoding and the new thread's work waits. So the new
// thread is moved to the other usable cores before it runs its body, and
// takes every usable core back as it begins.
#pragma once

#include <functional>
#include <thread>

namespace vellumox::engine {

// Like std::thread(body), started off the calling thread's core when the
// process may use another one. Throws what std::thread throws.
std::thread startOnAnotherCore(std::function<void()> body);

}  // namespace vellumox::engine
