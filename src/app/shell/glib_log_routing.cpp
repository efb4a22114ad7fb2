#include "app/shell/glib_log_routing.h"

#include <glib.h>

namespace mirn::app::shell {
namespace {

using Sink = std::function<void(GlibLogLevel, std::string_view, std::string_view)>;

GlibLogLevel level_of(GLogLevelFlags flags) {
  if (flags & G_LOG_LEVEL_ERROR) return GlibLogLevel::error;
  if (flags & G_LOG_LEVEL_CRITICAL) return GlibLogLevel::critical;
  if (flags & G_LOG_LEVEL_WARNING) return GlibLogLevel::warning;
  if (flags & G_LOG_LEVEL_MESSAGE) return GlibLogLevel::message;
  if (flags & G_LOG_LEVEL_INFO) return GlibLogLevel::info;
  return GlibLogLevel::debug;
}

std::string_view field_text(const GLogField& field) {
  if (field.value == nullptr) return {};
  const auto* text = static_cast<const char*>(field.value);
  return field.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(field.length));
}

GLogWriterOutput write(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer data) {
  std::string_view domain;
  std::string_view message;
  for (gsize i = 0; i < count; ++i) {
    const std::string_view key = fields[i].key;
    if (key == "GLIB_DOMAIN") domain = field_text(fields[i]);
    if (key == "MESSAGE") message = field_text(fields[i]);
  }
  (*static_cast<Sink*>(data))(level_of(flags), domain, message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_log(Sink sink) {
  if (!sink) return;
  // Lives as long as the process: GLib keeps the writer until exit.
  g_log_set_writer_func(write, new Sink(std::move(sink)), [](gpointer data) { delete static_cast<Sink*>(data); });
}

}  // namespace mirn::app::shell
