#pragma once

#include <chrono>
#include <functional>

namespace mirn::app::shell {

// Queues `work` on the main loop and returns at once, from any thread
// (also from the main thread itself: never runs it inline).
void post_to_main(std::function<void()> work);

// As post_to_main, but the work runs no earlier than `due`.
void post_to_main_at(std::chrono::steady_clock::time_point due, std::function<void()> work);

}  // namespace mirn::app::shell
