/* Preloaded into mirn by a desktop test: shortly after start it creates one
 * JavaScriptCore context on the main loop, runs a line of script in it and
 * drops it, so that its virtual machine is torn down at a moment the test
 * knows. The web engine does the same with its own context at moments of its
 * choosing (after ten quiet seconds), and the program must live through it. When
 * done it creates the file named by MIRN_SCRIPT_CONTEXT_DROPPED. */
#include <fcntl.h>
#include <glib.h>
#include <stdlib.h>
#include <unistd.h>

#include <jsc/jsc.h>

enum { kDropAfterMilliseconds = 500 };

static gboolean drop_script_context(gpointer unused) {
  (void)unused;
  JSCContext* context = jsc_context_new();
  JSCValue* value = jsc_context_evaluate(context, "[1, 2, 3].map((x) => x * 2).join()", -1);
  g_object_unref(value);
  g_object_unref(context);
  const char* marker = getenv("MIRN_SCRIPT_CONTEXT_DROPPED");
  if (marker != NULL) {
    int descriptor = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor >= 0) close(descriptor);
  }
  return G_SOURCE_REMOVE;
}

__attribute__((constructor)) static void schedule_drop(void) {
  g_timeout_add(kDropAfterMilliseconds, drop_script_context, NULL);
}
