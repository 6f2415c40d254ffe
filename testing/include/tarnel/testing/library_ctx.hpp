#pragma once
// A fresh execution context over the array library's session, for one call
// in a test (a test is an entry point, so it may pick the library's session):
//
//     array.scalar_at(i, test::LibraryCtx())

#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/session/array_library_session.hpp"

namespace tarnel::test {

class LibraryCtx {
 public:
  LibraryCtx() : ctx_(array_library_session()) {}
  // Lives until the end of the full expression that made it.
  operator ExecutionCtx&() && { return ctx_; }

 private:
  ExecutionCtx ctx_;
};

}  // namespace tarnel::test
