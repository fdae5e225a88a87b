// Messages of newer and older writers, made with the test-only schemas in
// tests/schema/evolution.capnp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <zeb/package.hpp>

namespace zeb::test {

// `app` as a newer writer would send it: tiles[0].segments[0] carries an
// `alignment` and the root a `build_id`, fields this version does not have.
// With `unknown_values` false both stay unset (zero and null).
std::vector<std::uint8_t> newer_package(const package::Application& app, bool unknown_values = true);
// `report` with a `run_id` text after its tiles: a root of two pointers.
std::vector<std::uint8_t> newer_report(const package::ProfileReport& report);
// `report` whose tiles at the places `noted` carry a `note`, a field this
// version does not have.
std::vector<std::uint8_t> newer_report_tiles(const package::ProfileReport& report,
                                             const std::vector<std::size_t>& noted);
// `report` whose step of sample `sample` on tile `tile` carries a `source`,
// or (with `in_metadata`) whose first metadata entry there carries a `unit`:
// fields this version does not have, deep below tiles and samples of our
// layout.
std::vector<std::uint8_t> newer_report_step(const package::ProfileReport& report, std::size_t tile, std::size_t sample,
                                            bool in_metadata);
// A package of an older writer: one tile with one segment (no flags), a
// host call with only a name, command and phases; no entry points,
// configuration writes or profile plans.
std::vector<std::uint8_t> older_package();

}  // namespace zeb::test
