#pragma once
// Owning handles for GLib objects, strings and errors.
#include <glib-object.h>

#include "base/handle.hpp"

namespace kestrane::platform {

template <typename T>
using GObjectPtr = base::Handle<T, g_object_unref>;
using GCharPtr = base::Handle<gchar, g_free>;
using GErrorPtr = base::Handle<GError, g_error_free>;

}  // namespace kestrane::platform
