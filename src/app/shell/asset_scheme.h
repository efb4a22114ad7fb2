#pragma once

#include "app/configuration/app_configuration.h"

using WebKitWebContext = struct _WebKitWebContext;

namespace mirn::app::shell {

// Serves `context.assets` on mirn://app/ with the page's policy as a
// response header. Registered secure and CORS-enabled, never local (local
// would break module scripts and fetch). `context` outlives the web
// context.
void register_asset_scheme(WebKitWebContext* web_context, const app::AppConfiguration& context);

}  // namespace mirn::app::shell
