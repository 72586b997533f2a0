#pragma once
// Owning handles for the GLib objects of the desktop subsystem's GLib files: each lets go of
// its object when it goes, so no path forgets an unref.

#include <glib-object.h>

#include <memory>
#include <string>

namespace desktop::glib {

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct GlibFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using OwnedText = std::unique_ptr<gchar, GlibFree>;

inline std::string message_of(const ErrorPtr& error) {
    return error && error->message != nullptr ? std::string(error->message) : std::string("unknown error");
}

}  // namespace desktop::glib
