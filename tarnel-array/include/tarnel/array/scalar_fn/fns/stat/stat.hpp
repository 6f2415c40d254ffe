#pragma once
// The stat function's result type lives in stat_dtype.hpp; this name is kept
// for the sources that include it.

#include "tarnel/array/scalar_fn/fns/stat/stat_dtype.hpp"
