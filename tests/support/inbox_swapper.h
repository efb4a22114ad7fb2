#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stop_token>
#include <string>
#include <thread>

namespace mirn::testing {

// Moves the inbox aside and puts a link to `link_target` in its place, then
// undoes that, every 0.2 ms until stopped; the inbox is a folder again at
// the end. A link to the moved inbox itself is a changed folder as well as
// one to another folder.
class InboxSwapper {
 public:
  InboxSwapper(std::string inbox, std::string moved, std::string link_target)
      : thread_([inbox = std::move(inbox), moved = std::move(moved),
                 link_target = std::move(link_target)](std::stop_token stop) {
          using namespace std::chrono_literals;
          while (!stop.stop_requested()) {
            if (std::rename(inbox.c_str(), moved.c_str()) != 0) return;
            if (::symlink(link_target.c_str(), inbox.c_str()) != 0) return;
            std::this_thread::sleep_for(200us);
            if (::unlink(inbox.c_str()) != 0 || std::rename(moved.c_str(), inbox.c_str()) != 0) return;
            std::this_thread::sleep_for(200us);
          }
        }) {}

 private:
  std::jthread thread_;
};

}  // namespace mirn::testing
