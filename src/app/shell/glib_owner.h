#pragma once

// Owners of GLib references that outlive one scope: members, and values
// handed on. Within a scope g_autoptr and g_autofree say the same shorter.

#include <memory>

#include <glib-object.h>

namespace mirn::app::shell {

// Gives up the one reference it holds with `release`: g_object_unref, or
// the unref or free function of a boxed type.
template <auto release>
struct ReleaseWith {
  template <class T>
  void operator()(T* owned) const noexcept {
    release(owned);
  }
};

template <class T, auto release>
using GlibOwner = std::unique_ptr<T, ReleaseWith<release>>;

// One reference to a GObject.
template <class T>
using GObjectOwner = GlibOwner<T, &g_object_unref>;

}  // namespace mirn::app::shell
