/*
 * Gives the ids of the encodings a file may use: one fixed list, with the patched encoding added
 * on request. The file writer sorts them for its array context and the write strategy puts them in
 * a set for its leaves, so the order of the list does not matter to either.
 */
#include "tarnel/file/strategy/file_encoding_ids.hpp"

#include <string_view>

#include "tarnel/array/executor/settings.hpp"

namespace tarnel {

namespace {

std::vector<Id> stable_ids(bool with_patched) {
  constexpr std::string_view names[] = {
      "tarnel.null",      "tarnel.bool",        "tarnel.primitive",     "tarnel.decimal",
      "tarnel.varbin",    "tarnel.varbinview",  "tarnel.list",          "tarnel.listview",
      "tarnel.fixed_size_list", "tarnel.struct", "tarnel.ext",          "tarnel.chunked",
      "tarnel.constant",  "tarnel.masked",      "tarnel.dict",          "tarnel.variant",
      "tarnel.alp",       "tarnel.alprd",       "fastlanes.bitpacked",  "tarnel.bytebool",
      "tarnel.datetimeparts", "tarnel.decimal_byte_parts", "fastlanes.delta", "fastlanes.for",
      "tarnel.fsst",      "tarnel.pco",         "fastlanes.rle",        "tarnel.runend",
      "tarnel.sequence",  "tarnel.sparse",      "tarnel.zigzag",        "tarnel.zstd",
  };
  std::vector<Id> out;
  for (std::string_view name : names) out.emplace_back(name);
  if (with_patched) out.emplace_back("tarnel.patched");
  return out;
}

}  // namespace

const std::vector<Id>& file_encoding_ids(bool with_patched) {
  // Both lists are built on the first call, whichever is asked for, and last until the program
  // ends, so the returned reference never dangles in a caller.
  static const std::vector<Id> stable = stable_ids(false);
  static const std::vector<Id> all = stable_ids(true);
  return with_patched ? all : stable;
}

// The session's setting is read on each call rather than remembered.
const std::vector<Id>& file_encoding_ids(const TarnelSession& session) {
  return file_encoding_ids(use_experimental_patched_array(session));
}

}  // namespace tarnel
