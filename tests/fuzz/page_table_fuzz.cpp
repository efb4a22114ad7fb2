// The stored page table: a lookup of any request path finds only the entry
// of that exact name (a backslash counting as "/"), and the stored-data
// reader refuses broken streams of every method without crashing and gives
// back exactly what was packed (raw deflate, as the packer writes it).

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "assets/page_asset_table.h"
#include "assets/stored_data_reader.h"
#include "fuzz/fuzz_check.h"

using mirn::fuzz::check;
namespace assets = mirn::assets;

namespace {

template <std::size_t N>
assets::PageAsset asset_of(const char (&name)[N]) {
  return assets::PageAsset{std::string_view{name, N - 1}, nullptr, {}, std::nullopt, std::nullopt};
}

constexpr char kAppJs[] = "assets/app.js";
constexpr char kAppCss[] = "assets/app.css";
constexpr char kIcon[] = "favicon.ico";
constexpr char kIndex[] = "index.html";
// Sorted by name bytes, as the packer sorts them.
const assets::PageAssetEntry kTable[] = {
    {"assets/app.css", [] { return asset_of(kAppCss); }},
    {"assets/app.js", [] { return asset_of(kAppJs); }},
    {"favicon.ico", [] { return asset_of(kIcon); }},
    {"index.html", [] { return asset_of(kIndex); }},
};

std::vector<unsigned char> deflate_raw(std::string_view input) {
  z_stream stream{};
  check(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) == Z_OK,
        "deflate starts");
  const std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, deflateEnd);
  std::vector<unsigned char> out(deflateBound(&stream, static_cast<uLong>(input.size())));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  check(deflate(&stream, Z_FINISH) == Z_STREAM_END, "deflate finishes");
  out.resize(stream.total_out);
  return out;
}

}  // namespace

MIRN_FUZZ_TARGET {
  FuzzedDataProvider input(data, size);
  const auto method = static_cast<assets::StoredMethod>(input.ConsumeIntegralInRange<std::uint8_t>(0, 3));
  const std::string bytes = input.ConsumeRemainingBytesAsString();

  std::string wanted = bytes;
  std::replace(wanted.begin(), wanted.end(), '\\', '/');
  if (const auto found = assets::find_in_asset_table(kTable, bytes)) {
    check(found->name == wanted, "a lookup finds only the name it was asked for");
  } else {
    const bool listed = std::any_of(std::begin(kTable), std::end(kTable),
                                    [&](const assets::PageAssetEntry& entry) { return entry.name == wanted; });
    check(!listed, "every listed name is found");
  }

  const std::span<const unsigned char> raw{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
  (void)assets::decompress_stored(assets::StoredData{raw, method});

  const std::vector<unsigned char> packed = deflate_raw(bytes);
  const auto unpacked = assets::decompress_stored(assets::StoredData{packed, assets::StoredMethod::raw_deflate});
  check(unpacked.has_value() && *unpacked == bytes, "packed data reads back unchanged");
  return 0;
}
