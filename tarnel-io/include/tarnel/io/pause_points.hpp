#pragma once
// Points between two calls on one name at which another process may act on
// it: rename its own file over a temporary just made, put a FIFO where a
// file was just looked at. A test sets a hook that acts there, so that a
// race the program must not lose is run every time; with none set a point
// costs one load.

namespace tarnel {

enum class PausePoint {
  // A temporary file was made at `path` and registered, and is not used yet.
  TemporaryMade,
  // The file made at `path` to learn which file system writes beside a
  // target is known as this process's, and not removed yet.
  ProbeMade,
  // What `path` gives was looked at, and is about to be opened through the
  // look.
  NameLookedAt,
};

using PauseHook = void (*)(PausePoint point, const char* path);

// Sets the hook (nullptr: none); the one it replaces.
PauseHook set_pause_hook(PauseHook hook);

// Runs the hook, if one is set.
void pause_at(PausePoint point, const char* path);

}  // namespace tarnel
