#pragma once
// The stop for code that the surrounding checks rule out:
//
//     TN_UNREACHABLE();                                    // "internal error: entered unreachable code"
//     TN_UNREACHABLE("checked in entry point");            // "...: checked in entry point"
//     TN_UNREACHABLE("Invalid child index {} for Zip expression", index);
//
// The detail is a format string with its arguments, written after ": ".

#include <string_view>

#include <fmt/format.h>

namespace tarnel {

// Stops with "internal error: entered unreachable code", then ": " and the
// detail when it is not empty.
[[noreturn]] void stop_unreachable(std::string_view detail = {});

}  // namespace tarnel

#define TN_UNREACHABLE(...) ::tarnel::stop_unreachable(__VA_OPT__(::fmt::format(__VA_ARGS__)))
