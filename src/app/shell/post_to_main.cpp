#include "app/shell/post_to_main.h"

#include <glib.h>

namespace mirn::app::shell {
namespace {

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_main(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)), free_posted);
}

void post_to_main_at(std::chrono::steady_clock::time_point due, std::function<void()> work) {
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
  if (wait.count() <= 0) return post_to_main(std::move(work));
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()), run_posted,
                     new std::function<void()>(std::move(work)), free_posted);
}

}  // namespace mirn::app::shell
