#pragma once
// What a folder holds, as the tests of COPYs into folders compare it.

#include <string>
#include <vector>

namespace tarnel::tui::testing {

// Everything under `dir`, sorted, relative to it; a symbolic link shown with
// what it points to ("t/p=1 -> ../outside") and not entered.
std::vector<std::string> tree_of(const std::string& dir);

}  // namespace tarnel::tui::testing
