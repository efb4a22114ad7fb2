// Listing order: the name order is a strict weak order (reflexive,
// antisymmetric, transitive over three names), the entry order is total
// (equal only for the same kind and name bytes), and a sorted page is
// sorted by it.

#include <algorithm>
#include <compare>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/fuzz_check.h"
#include "service/api/directory/listing_order.h"

using mirn::fuzz::check;
namespace api = mirn::api;

namespace {

std::strong_ordering reversed(std::strong_ordering order) { return 0 <=> order; }

}  // namespace

MIRN_FUZZ_TARGET {
  FuzzedDataProvider input(data, size);
  std::vector<mirn::shares::DirectoryEntry> page;
  while (input.remaining_bytes() > 0 && page.size() < 16) {
    mirn::shares::DirectoryEntry entry;
    entry.kind = input.ConsumeBool() ? mirn::shares::EntryKind::directory : mirn::shares::EntryKind::file;
    entry.name = input.ConsumeRandomLengthString(64);
    page.push_back(std::move(entry));
  }
  if (page.empty()) return 0;

  for (const auto& a : page) {
    check(api::compare_listing_names(a.name, a.name) == 0, "a name equals itself");
    check(api::compare_listing_entries(a, a) == 0, "an entry equals itself");
    for (const auto& b : page) {
      const auto ab = api::compare_listing_names(a.name, b.name);
      check(ab == reversed(api::compare_listing_names(b.name, a.name)), "the name order is antisymmetric");
      const auto entries = api::compare_listing_entries(a, b);
      check(entries == reversed(api::compare_listing_entries(b, a)), "the entry order is antisymmetric");
      check((entries == 0) == (a.kind == b.kind && a.name == b.name), "only the same entry compares equal");
      for (const auto& c : page) {
        const auto bc = api::compare_listing_names(b.name, c.name);
        if (ab <= 0 && bc <= 0) {
          check(api::compare_listing_names(a.name, c.name) <= 0, "the name order is transitive");
        }
      }
    }
  }

  api::sort_listing_page(page);
  check(std::is_sorted(page.begin(), page.end(),
                       [](const auto& a, const auto& b) { return api::compare_listing_entries(a, b) < 0; }),
        "a sorted page is in listing order");
  return 0;
}
