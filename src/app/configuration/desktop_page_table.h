#pragma once

#include "assets/page_asset.h"

namespace mirn::app {

// The embedded desktop page (brotli) with the CSP hashes of its script.
assets::PageTable desktop_page_table();

}  // namespace mirn::app
