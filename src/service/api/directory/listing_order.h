#pragma once

#include <compare>
#include <span>
#include <string_view>

#include "domain/shares/directory_entry.h"

namespace mirn::api {

// Natural order of two names ignoring case: both are lower-cased with the
// full default mapping, runs of ASCII digits compare by value (as text, so
// any length works), everything else compares as unsigned bytes.
std::strong_ordering compare_listing_names(std::string_view a, std::string_view b);

// The order of one listing page: folders first, then the natural name order,
// then the unchanged name bytes as the final tie-break.
std::strong_ordering compare_listing_entries(const shares::DirectoryEntry& a, const shares::DirectoryEntry& b);

// Stable sort of one page by compare_listing_entries.
void sort_listing_page(std::span<shares::DirectoryEntry> entries);

}  // namespace mirn::api
