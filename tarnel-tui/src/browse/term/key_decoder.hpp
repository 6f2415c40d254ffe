#pragma once
// Turns the bytes a terminal sends in raw mode into key presses. Input may
// arrive split anywhere, even inside an escape sequence or a UTF-8
// character: what is incomplete waits for the next bytes. A lone Esc cannot
// be told from the start of a sequence until the input goes quiet; the
// reader then calls `flush`.

#include <string>
#include <string_view>
#include <vector>

#include "browse/term/key.hpp"

namespace tarnel::tui::browse {

class KeyDecoder {
 public:
  // Appends the keys that `bytes` complete.
  void feed(std::string_view bytes, std::vector<KeyPress>& keys);
  // Decodes what is held back as if no more bytes were coming.
  void flush(std::vector<KeyPress>& keys);
  bool pending() const { return !held_.empty(); }

 private:
  // Decodes one key from the front of `held_`: the bytes it used, 0 when
  // more input is needed.
  size_t decode_one(std::vector<KeyPress>& keys, bool at_end);
  std::string held_;
};

}  // namespace tarnel::tui::browse
