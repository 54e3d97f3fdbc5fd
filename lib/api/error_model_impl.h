// What an ErrorModel holds, for the library's sources that score with it.
#pragma once

#include <nearword/nearword.h>

#include <cstdint>

#include "error_model.h"
#include "serial.h"

namespace nearword {

struct ErrorModel::Impl {
  detail::ErrorCosts costs;
  uint64_t serial = detail::nextSerial();
};

}  // namespace nearword
