// Records to and from the wire, field by field as fields.hpp lists
// them: one reader (both passes) and one writer for every record of both
// formats. What a field does follows from its record type: a number is
// copied, text is checked as UTF-8, bytes and number lists are copied, a
// record list or a record is walked in turn, a step kind is checked against
// the four values.
//
// The reader fetches every pointer once, in declaration order, which is
// also the order in which a fault is met and reported; the check pass
// fetches the same pointers and keeps nothing.
#pragma once

#ifndef ZEB_PACKAGE_INTERNAL
#error "a header of the library's own: include <zeb/package.hpp> (tests link zeb_package_internal)"
#endif

#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <capnp/list.h>
#include <fmt/format.h>

#include <zeb/package/error.hpp>
#include <zeb/package/records.hpp>

#include "internal/read_pass.hpp"
#include <zeb/package/fields.hpp>
#include "internal/step_kind.hpp"
#include "internal/field_path.hpp"
#include "internal/wire_text.hpp"

namespace zeb::package::internal {

// What differs between the formats' readers: how a step kind outside the
// four values is refused.
struct ReadRules {
  PackageError (*unknown_kind)(std::uint16_t number);
};

template <class T>
inline constexpr bool is_record_list = false;
template <class E>
inline constexpr bool is_record_list<std::vector<E>> = fields::HasShape<E>;

// Whether reading a record fetches any pointer (a check pass skips the
// elements of lists of records that have none).
template <class Record>
constexpr bool has_pointers() {
  return std::apply(
      [](const auto&... field) {
        return (!std::is_arithmetic_v<std::remove_cvref_t<decltype(field.get(std::declval<Record&>()))>> || ...);
      },
      fields::Shape<Record>::fields);
}

template <ReadPass Pass, std::size_t Index = 0, class Record, class Wire>
Result<void> read_record(Record& out, Wire in, const ReadRules& rules);

template <ReadPass Pass, class Field, class Record, class Wire>
Result<void> read_field(const Field& field, Record& out, Wire in, const ReadRules& rules) {
  constexpr bool building = Pass == ReadPass::Build;
  auto& slot = field.get(out);
  using T = std::remove_cvref_t<decltype(slot)>;
  const auto failed = [&](PackageError error) -> Result<void> {
    prefix_field(error, field.name);
    return std::unexpected(std::move(error));
  };
  if constexpr (std::is_same_v<T, std::string>) {
    auto text = read_text<Pass>(field.wire_get(in));
    if (!text) return failed(std::move(text.error()));
    if constexpr (building) slot = std::move(*text);
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    auto data = field.wire_get(in);
    if constexpr (building) slot.assign(data.begin(), data.end());
  } else if constexpr (std::is_same_v<T, std::vector<std::uint32_t>>) {
    auto list = field.wire_get(in);
    if constexpr (building) slot = read_u32_list(list);
  } else if constexpr (is_record_list<T>) {
    using Element = typename T::value_type;
    auto list = field.wire_get(in);
    if constexpr (building) slot.resize(list.size());
    if constexpr (building || has_pointers<Element>()) {
      // The check pass reads into one element it never writes.
      [[maybe_unused]] Element scratch;
      for (capnp::uint i = 0; i < list.size(); ++i) {
        Element& element = [&]() -> Element& {
          if constexpr (building) {
            return slot[i];
          } else {
            return scratch;
          }
        }();
        if (auto read = read_record<Pass>(element, list[i], rules); !read) {
          prefix_field(read.error(), fmt::format("[{}]", i));
          return failed(std::move(read.error()));
        }
      }
    }
  } else if constexpr (fields::HasShape<T>) {
    if (auto read = read_record<Pass>(slot, field.wire_get(in), rules); !read) return failed(std::move(read.error()));
  } else if constexpr (std::is_same_v<T, ProfileStepKind>) {
    const auto kind = static_cast<std::uint16_t>(field.wire_get(in));
    if (!is_step_kind(kind)) return std::unexpected(rules.unknown_kind(kind));
    if constexpr (building) slot = static_cast<ProfileStepKind>(kind);
  } else {
    static_assert(std::is_arithmetic_v<T>, "a field of a kind the wire codec does not know");
    if constexpr (building) slot = field.wire_get(in);
  }
  return {};
}

// Reads every field of `out` from `in`, in declaration order; the first
// fault wins, its Utf8 field path made from the field names on the way up.
template <ReadPass Pass, std::size_t Index, class Record, class Wire>
Result<void> read_record(Record& out, Wire in, const ReadRules& rules) {
  constexpr auto& shape = fields::Shape<Record>::fields;
  if constexpr (Index == std::tuple_size_v<std::remove_cvref_t<decltype(shape)>>) {
    return {};
  } else {
    if (auto read = read_field<Pass>(std::get<Index>(shape), out, in, rules); !read) return read;
    return read_record<Pass, Index + 1>(out, in, rules);
  }
}

template <class Record, class Wire>
void write_record(Wire out, const Record& in);

template <class Field, class Record, class Wire>
void write_field(const Field& field, Wire out, const Record& in) {
  const auto& value = field.get(in);
  using T = std::remove_cvref_t<decltype(value)>;
  if constexpr (std::is_same_v<T, std::string>) {
    field.wire_set(out, to_wire_text(value));
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    field.wire_set(out, to_wire_data(value));
  } else if constexpr (std::is_same_v<T, std::vector<std::uint32_t>>) {
    write_u32_list(field.wire_init(out, list_size(value.size())), value);
  } else if constexpr (is_record_list<T>) {
    auto list = field.wire_init(out, list_size(value.size()));
    for (capnp::uint i = 0; i < list.size(); ++i) write_record(list[i], value[i]);
  } else if constexpr (fields::HasShape<T>) {
    write_record(field.wire_init(out), value);
  } else if constexpr (std::is_same_v<T, ProfileStepKind>) {
    field.wire_set(out, static_cast<decltype(field.wire_get(out))>(value));  // a number or the schema's enum
  } else {
    static_assert(std::is_arithmetic_v<T>, "a field of a kind the wire codec does not know");
    field.wire_set(out, value);
  }
}

// Writes the fields of `in` numbered [Begin, End) in write order (the order
// of allocation, and so the bytes).
template <std::size_t Begin, std::size_t End, class Record, class Wire>
void write_fields(Wire out, const Record& in) {
  constexpr auto order = fields::write_order<Record>();
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (write_field(std::get<order[Begin + I]>(fields::Shape<Record>::fields), out, in), ...);
  }(std::make_index_sequence<End - Begin>{});
}

template <class Record, class Wire>
void write_record(Wire out, const Record& in) {
  write_fields<0, fields::write_order<Record>().size()>(out, in);
}

}  // namespace zeb::package::internal
