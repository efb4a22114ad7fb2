// The Range header of a download against a file size: an accepted span lies
// inside the file, and a reply without a Range header covers the whole file.

#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/fuzz_check.h"
#include "service/api/download/byte_range.h"

using mirn::fuzz::check;

MIRN_FUZZ_TARGET {
  FuzzedDataProvider input(data, size);
  // Small sizes meet the edges (one-byte files, suffixes longer than the
  // file) far more often than random 64-bit ones; both kinds are drawn.
  const std::uint64_t file_size = input.ConsumeBool() ? input.ConsumeIntegralInRange<std::uint64_t>(1, 64)
                                                      : input.ConsumeIntegralInRange<std::uint64_t>(1, UINT64_MAX);
  const bool header_present = input.ConsumeProbability<float>() < 0.95F;
  const std::string value = input.ConsumeRemainingBytesAsString();
  const std::optional<std::string_view> header = header_present ? std::optional<std::string_view>{value} : std::nullopt;

  const auto range = mirn::api::parse_range_value(header, file_size);
  const auto reply = mirn::api::parse_range(header, file_size);
  check(range.has_value() == reply.has_value(), "both readers agree on acceptance");
  if (!range) return 0;
  check(*range == *reply, "both readers give the same span");
  check(range->start <= range->end, "an accepted span does not end before it starts");
  check(range->end < file_size, "an accepted span ends inside the file");
  check(range->length() >= 1 && range->length() <= file_size, "an accepted span holds 1 to size bytes");
  if (!header) check(*range == mirn::api::ByteRange{0, file_size - 1, false}, "no header means the whole file");
  check(range->partial == header.has_value(), "only a Range header gives a partial reply");
  return 0;
}
