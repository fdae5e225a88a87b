// A range of tile addresses in JSON: {"low", "high"} (in text, see
// io/address_range.hpp).
#pragma once

#include "io/address_range.hpp"
#include "json/result_columns.hpp"

namespace zebpkg {

[[nodiscard]] inline const Columns<AddressRange>& address_range_members() {
  static const Columns<AddressRange> members{
      {.name = "low", .cell = [](const AddressRange& r) -> Cell { return r.first; }},
      {.name = "high", .cell = [](const AddressRange& r) -> Cell { return r.second; }},
  };
  return members;
}

}  // namespace zebpkg
