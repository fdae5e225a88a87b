// Early return for Result-valued conversions (g++ 12's std::expected has no
// and_then): assigns the value, or returns the error from the caller.
#pragma once

#include <expected>
#include <utility>

#define ZEB_TRY_ASSIGN(target, expression)                                    \
  do {                                                                        \
    auto zeb_result_ = (expression);                                          \
    if (!zeb_result_) return std::unexpected(std::move(zeb_result_.error())); \
    target = std::move(*zeb_result_);                                         \
  } while (false)
