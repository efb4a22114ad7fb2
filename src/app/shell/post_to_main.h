#pragma once

#include <functional>

namespace mirn::app::shell {

// Queues `work` on the main loop and returns at once, from any thread
// (also from the main thread itself: never runs it inline).
void post_to_main(std::function<void()> work);

}  // namespace mirn::app::shell
