// `zebpkg schema`'s result: where the schemas are and how to decode with the
// capnp tool, its JSON members described once.
#pragma once

#include <string>

#include "json/result_columns.hpp"

namespace zebpkg {

struct SchemaPlaces {
  std::string application_schema = {};
  std::string profile_schema = {};
  std::string decode_package = {};  // a capnp command line
  std::string decode_profile = {};
};

[[nodiscard]] inline const Columns<SchemaPlaces>& schema_places_members() {
  static const Columns<SchemaPlaces> members{
      {.name = "application_schema",
       .cell = [](const SchemaPlaces& p) -> Cell { return Word{.raw = p.application_schema}; }},
      {.name = "profile_schema", .cell = [](const SchemaPlaces& p) -> Cell { return Word{.raw = p.profile_schema}; }},
      {.name = "decode_package", .cell = [](const SchemaPlaces& p) -> Cell { return Word{.raw = p.decode_package}; }},
      {.name = "decode_profile", .cell = [](const SchemaPlaces& p) -> Cell { return Word{.raw = p.decode_profile}; }},
  };
  return members;
}

}  // namespace zebpkg
