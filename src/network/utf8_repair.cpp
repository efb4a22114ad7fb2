#include "network/utf8_repair.h"

#include <utf8proc.h>

namespace mirn::network {

std::string utf8_or_replacement(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* data = reinterpret_cast<const utf8proc_uint8_t*>(bytes.data());
  auto remaining = static_cast<utf8proc_ssize_t>(bytes.size());
  while (remaining > 0) {
    utf8proc_int32_t code_point = 0;
    utf8proc_ssize_t length = utf8proc_iterate(data, remaining, &code_point);
    if (length <= 0) {
      out += "\xEF\xBF\xBD";
      length = 1;
    } else {
      out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    }
    data += length;
    remaining -= length;
  }
  return out;
}

}  // namespace mirn::network
