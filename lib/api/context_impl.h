// What a ContextModel holds, for the library's sources that score with it.
#pragma once

#include <nearword/nearword.h>

#include "context_model.h"
#include "serial.h"

namespace nearword {

struct ContextModel::Impl {
  detail::PairModel model;
  uint64_t serial = detail::nextSerial();
};

}  // namespace nearword
