#include "tarnel/array/session/array_library_session.hpp"

namespace tarnel {

void add_array_library_parts(SessionAssembly&) {}

namespace {
constinit ProcessSession kArrayLibrarySession{&add_array_library_parts, kArrayLibrarySessionOrder};
}  // namespace

const TarnelSession& array_library_session() { return kArrayLibrarySession.get(); }

}  // namespace tarnel
