// zebpkg diff A B: what differs between two packages, by record path.
//
// Identical messages are found by comparing their bytes once. Otherwise the
// two views are walked field by field through the records' descriptions:
// tiles, profile plans and configuration writes are matched by their number,
// segments by address, bindings, entry points and host calls by name, other
// lists by position; a keyed list whose common elements come in another
// order is a difference of its own. Two messages with equal records but
// different bytes are equal (exit 0, with a note) when only their encoding
// differs, and different (exit 1) when either carries fields this version
// does not read. Exit status as diff's: 0 equal, 1 different, 2 trouble.
#include <cstring>
#include <map>
#include <optional>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "cli/commands.hpp"
#include <zeb/package/fields.hpp>
#include "io/failure.hpp"
#include "io/input.hpp"
#include "io/names.hpp"
#include "io/output.hpp"
#include "json/message_input.hpp"
#include "json/json_writer.hpp"
#include "io/progress.hpp"
#include "package/package_difference.hpp"

namespace zebpkg {
namespace {

namespace zp = zeb::package;
namespace fields = zeb::package::fields;

// The field by which elements of a list of E are matched across the two
// packages (its description's key), if E has one.
inline constexpr std::size_t no_key = std::size_t(-1);
// Folds over the field descriptions at compile time and keeps the index of the first one marked as
// key; later ones are ignored. Marks of false, true, true give 1. A type without a description
// gives no_key.
template <class E>
constexpr std::size_t key_index() {
  if constexpr (fields::HasShape<E>) {
    return std::apply(
        [](const auto&... field) {
          std::size_t index = 0, found = no_key;
          ((field.is_key&& found == no_key ? found = index : 0, ++index), ...);
          return found;
        },
        fields::Shape<E>::fields);
  } else {
    return no_key;
  }
}
template <class E>
constexpr bool has_key = key_index<E>() != no_key;

// A number as its field reads best.
template <class N>
std::string number(fields::Display display, N value) {
  // 4096 reads as 0x1000 for a hex field and as 4096 otherwise.
  return display == fields::Display::hex ? fmt::format("{:#x}", value) : fmt::format("{}", value);
}

// Compiles only for types with a key, as std::get rejects no_key. The result does double duty: it
// matches elements in compare_lists and stands between the brackets of their path, so numbers
// follow the field's display and text is quoted.
template <class E>
std::string key_of(const E& element) {
  const auto& field = std::get<key_index<E>()>(fields::Shape<E>::fields);
  const auto& key = field.get(element);
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(key)>, std::string_view>) {
    return fmt::format("\"{}\"", shown(key));
  } else {
    return number(field.display, key);
  }
}

// Collects the differences of one pair of packages in the order the walk meets them. It carries
// the current segment's address and the progress count from call to call, so each comparison takes
// a fresh Differ.
class Differ {
 public:
  explicit Differ(Progress* progress) : progress_(progress) {}
  std::vector<Difference> differences;

  // The branch is picked at compile time from T. Lists and described records recurse through
  // compare_lists and walk_field, while bytes, text, step kinds and numbers are leaves that add at
  // most one difference each. The root is walked with an empty path.
  template <class T>
  void walk(const std::string& path, const T& a, const T& b, fields::Display display = fields::Display::decimal) {
    if constexpr (std::is_same_v<T, std::span<const std::uint8_t>>) {
      compare_bytes(path, a, b);
    } else if constexpr (std::is_same_v<T, std::string_view>) {
      // The quoted forms are for printing; the bare strings keep the values themselves.
      if (a != b) add({path, '~', quoted(a), quoted(b), std::string(a), std::string(b)});
    } else if constexpr (std::is_same_v<T, zp::ProfileStepKind>) {
      if (a != b) add({path, '~', zp::name(a), zp::name(b), std::string(zp::name(a)), std::string(zp::name(b))});
    } else if constexpr (zp::is_list_view<T>) {
      compare_lists(path, a, b);
    } else if constexpr (fields::HasShape<T>) {
      // Must be set before the fields are walked, because compare_bytes adds it to its offsets.
      // Segments matched by address share it; where positions decide, the ranges count from A's
      // address.
      if constexpr (std::is_same_v<T, zp::SegmentRef>) segment_address_ = a.address;
      std::apply([&](const auto&... field) { (walk_field(path, field, a, b), ...); }, fields::Shape<T>::fields);
    } else {
      if (a != b) add({path, '~', number(display, a), number(display, b), a, b});
    }
  }

 private:
  template <class Field, class T>
  void walk_field(const std::string& path, const Field& field, const T& a, const T& b) {
    // The root adds no leading dot, so a top-level field is just its name and a nested one reads
    // like tiles[3].name.
    const std::string inner = path.empty() ? std::string(field.name) : path + "." + std::string(field.name);
    const auto& left = field.get(a);
    const auto& right = field.get(b);
    walk<std::remove_cvref_t<decltype(left)>>(inner, left, right, field.display);
  }

  // Matches elements by key when the type has one and neither list repeats a key. Otherwise, and
  // for types without a key, it falls through to comparing by position.
  template <class E>
  void compare_lists(const std::string& path, const zp::ListView<E>& a, const zp::ListView<E>& b) {
    if constexpr (has_key<E>) {
      // Unique keys in valid packages; should they repeat, positions decide.
      std::map<std::string, std::size_t> in_a, in_b;
      bool unique = true;
      // emplace reports false on a repeated key, which ends this loop and skips the next one. The
      // maps may then be incomplete, so they are used only when unique still holds.
      for (std::size_t i = 0; i < a.size() && unique; ++i) unique = in_a.emplace(key_of(a[i]), i).second;
      for (std::size_t i = 0; i < b.size() && unique; ++i) unique = in_b.emplace(key_of(b[i]), i).second;
      if (unique) {
        // Walks A first, then looks in B for what A lacks. With keys 1, 2, 3 in A and 2, 4 in B,
        // this reports 1 as removed, compares the two 2s and reports 3 as removed; the second loop
        // then reports 4 as added.
        for (std::size_t i = 0; i < a.size(); ++i) {
          const std::string key = key_of(a[i]);
          const std::string inner = fmt::format("{}[{}]", path, key);
          if (const auto match = in_b.find(key); match != in_b.end())
            walk(inner, a[i], b[match->second]);
          else
            add({inner, '-', {}, {}});
        }
        for (std::size_t i = 0; i < b.size(); ++i) {
          const std::string key = key_of(b[i]);
          if (!in_a.contains(key)) add({fmt::format("{}[{}]", path, key), '+', {}, {}});
        }
        compare_order(path, a, b, in_a, in_b);
        return;
      }
    }
    // At most one of the two last loops runs. With 3 elements in A and 5 in B, positions 0 to 2
    // are walked, and 3 and 4 are reported as only in B.
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) walk(fmt::format("{}[{}]", path, i), a[i], b[i]);
    for (std::size_t i = common; i < a.size(); ++i) add({fmt::format("{}[{}]", path, i), '-', {}, {}});
    for (std::size_t i = common; i < b.size(); ++i) add({fmt::format("{}[{}]", path, i), '+', {}, {}});
  }

  // The elements both lists hold, in A's order and in B's: another order is
  // a difference, since order counts in a package.
  template <class E>
  void compare_order(const std::string& path, const zp::ListView<E>& a, const zp::ListView<E>& b,
                     const std::map<std::string, std::size_t>& in_a, const std::map<std::string, std::size_t>& in_b) {
    // Keys found in one list only are left out, so an insertion or removal does not count as a
    // reordering. A with 1, 2, 3 and B with 2, 4, 1 leave 1, 2 against 2, 1: one difference for
    // the whole list.
    std::vector<std::string> order_a, order_b;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (std::string key = key_of(a[i]); in_b.contains(key)) order_a.push_back(std::move(key));
    }
    for (std::size_t i = 0; i < b.size(); ++i) {
      if (std::string key = key_of(b[i]); in_a.contains(key)) order_b.push_back(std::move(key));
    }
    if (order_a == order_b) return;
    add({path, 'o', order_text(order_a), order_text(order_b), order_a, order_b});
  }

  // Ten keys print as the first eight followed by "... (10 in all)". The cut affects the printed
  // text only, as compare_order stores the full lists beside it.
  static std::string order_text(const std::vector<std::string>& keys) {
    constexpr std::size_t shown_keys = 8;
    std::string text =
        fmt::format("order {}", fmt::join(keys.begin(), keys.begin() + std::min(keys.size(), shown_keys), ", "));
    if (keys.size() > shown_keys) text += fmt::format(", ... ({} in all)", keys.size());
    return text;
  }

  // Runs of differing bytes closer than this merge into one range.
  static constexpr std::size_t merge_gap = 16;

  // Scans the length both spans share for runs of differing bytes, then counts the longer span's
  // tail as differing. The result is a single difference holding a byte count and a list of
  // address ranges.
  void compare_bytes(const std::string& path, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    const std::size_t common = std::min(a.size(), b.size());
    compared_ += a.size();
    progress_->update(compared_);
    Difference difference{path,     '~',     fmt::format("{} bytes", a.size()), fmt::format("{} bytes", b.size()),
                          a.size(), b.size()};
    std::size_t i = 0;
    while (i < common) {
      // Equal stretches go by at memcmp's pace.
      constexpr std::size_t block = 256;
      // When a block differs, i moves on by single bytes or by a whole differing run, and the
      // block test is tried again from the new position.
      if (common - i >= block && std::memcmp(a.data() + i, b.data() + i, block) == 0) {
        i += block;
        continue;
      }
      if (a[i] == b[i]) {
        ++i;
        continue;
      }
      const std::size_t start = i;
      while (i < common && a[i] != b[i]) ++i;
      // Counts differing bytes only, whereas a merged range also spans the equal bytes between
      // runs. Differences at offsets 0..4 and 10..12 count 6 bytes but give the one range 0..12.
      difference.differing_bytes += i - start;
      const std::uint64_t begin = segment_address_ + start, end = segment_address_ + i;
      // Runs are found in ascending order, so begin is not below the last range's end and the
      // subtraction cannot wrap. A gap of 16 still merges; 17 starts a new range.
      if (!difference.ranges.empty() && begin - difference.ranges.back().second <= merge_gap) {
        difference.ranges.back().second = end;
      } else {
        difference.ranges.emplace_back(begin, end);
      }
    }
    // For sizes 100 and 120 at address 0x1000 this adds 20 bytes and the range 0x1064..0x1078. The
    // tail gets a range of its own even if it touches the last one.
    if (a.size() != b.size()) {
      difference.differing_bytes += std::max(a.size(), b.size()) - common;
      difference.ranges.emplace_back(segment_address_ + common, segment_address_ + std::max(a.size(), b.size()));
    }
    // The difference was prepared before scanning; for equal spans it is dropped here.
    if (difference.differing_bytes != 0) add(std::move(difference));
  }

  static std::string quoted(std::string_view text) { return fmt::format("\"{}\"", shown(text)); }

  void add(Difference difference) { differences.push_back(std::move(difference)); }

  // Written by walk on entering a segment and read by compare_bytes.
  std::uint64_t segment_address_ = 0;
  // Not owned. It must outlive the Differ and not be null, since compare_bytes calls it
  // unconditionally.
  Progress* progress_;
  std::uint64_t compared_ = 0;  // bytes of A's data compared so far
};

// Shown ranges per difference in text; --json lists them all.
constexpr std::size_t shown_ranges = 4;

// Gives one line without its line break. A reordered list has no ranges, so it prints like a
// changed value, with its two order texts around the arrow.
std::string describe(const Difference& d) {
  if (d.change == '+') return fmt::format("+ {}: only in B", d.path);
  if (d.change == '-') return fmt::format("- {}: only in A", d.path);
  if (d.ranges.empty()) return fmt::format("~ {}: {} -> {}", d.path, d.a, d.b);
  std::string text =
      fmt::format("~ {}: {} at", d.path,
                  d.differing_bytes == 1 ? "1 byte differs" : fmt::format("{} bytes differ", d.differing_bytes));
  // With six ranges, the first four are listed, separated by commas, and " and 2 more ranges"
  // follows.
  for (std::size_t i = 0; i < std::min(d.ranges.size(), shown_ranges); ++i) {
    text += fmt::format("{} {:#x}..{:#x}", i == 0 ? "" : ",", d.ranges[i].first, d.ranges[i].second);
  }
  if (d.ranges.size() > shown_ranges) text += fmt::format(" and {} more ranges", d.ranges.size() - shown_ranges);
  // For byte data these texts are the two sizes, so they appear only when the lengths differ.
  if (d.a != d.b) text += fmt::format(" ({} -> {})", d.a, d.b);
  return text;
}

// "3 differences: 2 changed, 1 only in B; in tiles (2), inputs (1)"
std::string summary(const std::vector<Difference>& differences) {
  std::map<char, std::size_t> by_change;
  std::map<std::string, std::size_t> by_part;
  for (const auto& d : differences) {
    ++by_change[d.change];
    // The part is the path up to its first dot or bracket: tiles[3].name counts under tiles. A
    // path with neither is taken whole, as find_first_of then returns npos.
    ++by_part[d.path.substr(0, d.path.find_first_of(".["))];
  }
  std::vector<std::string> changes, parts;
  // Looking up a missing kind inserts a zero, which leaves it out of the text. Kinds keep this
  // fixed order, while parts follow the map's sorted order.
  if (by_change['~']) changes.push_back(fmt::format("{} changed", by_change['~']));
  if (by_change['+']) changes.push_back(fmt::format("{} only in B", by_change['+']));
  if (by_change['-']) changes.push_back(fmt::format("{} only in A", by_change['-']));
  if (by_change['o']) changes.push_back(fmt::format("{} reordered", by_change['o']));
  for (const auto& [part, count] : by_part) parts.push_back(fmt::format("{} ({})", part, count));
  return fmt::format("{} difference{}: {}; in {}", differences.size(), differences.size() == 1 ? "" : "s",
                     fmt::join(changes, ", "), fmt::join(parts, ", "));
}

// The optional must hold a value, which beyond_records checks before calling. An empty path stands
// for the root record.
std::string where(const std::optional<std::string>& path) { return path->empty() ? "the root" : *path; }

// Called when the walk found nothing although the bytes differ. Without unknown fields on either
// side, the encoding alone accounts for that; with them the question stays open, and the flag says
// so.
Beyond beyond_records(const zp::ApplicationView& a, const zp::ApplicationView& b) {
  const auto unknown_a = a.unknown_fields(), unknown_b = b.unknown_fields();
  if (!unknown_a && !unknown_b) return {false, "equal records, encoded differently"};
  std::vector<std::string> holders;
  if (unknown_a) holders.push_back(fmt::format("A (first in {})", where(unknown_a)));
  if (unknown_b) holders.push_back(fmt::format("B (first in {})", where(unknown_b)));
  return {true, fmt::format("equal records, but {} carr{} fields this version does not read; they may differ",
                            fmt::join(holders, " and "), holders.size() == 1 ? "ies" : "y")};
}

// Identical messages give an empty text, having neither differences nor a note. "?" marks a note
// that leaves equality open, "=" one that settles it.
std::string differences_text(const PackageDiff& diff) {
  std::string text;
  for (const auto& d : diff.differences) text += describe(d) + "\n";
  if (!diff.differences.empty()) text += diff.summary + "\n";
  if (diff.beyond) text += (diff.beyond->unknown ? "? " : "= ") + diff.beyond->note + "\n";
  return text;
}

struct DiffOptions {
  std::string a, b;
  bool as_json = false;
  std::string output = "-";
};

ExitStatus run_diff(const DiffOptions& options) {
  const Input a = open_message(options.a, Expect::Package);
  require(a, Expect::Package);
  const Input b = open_message(options.b, Expect::Package);
  require(b, Expect::Package);
  const auto view_a = open_package_view(a);
  const auto view_b = open_package_view(b);
  // The total is the size of A's message because compare_bytes advances by the size of A's spans.
  Progress progress("comparing", view_a.message_bytes());
  Differ differ(&progress);
  // Only the message itself is compared; input bytes beyond it play no part. The sizes are tested
  // before memcmp, which takes one length for both sides.
  const auto message_a = a.bytes().first(view_a.message_bytes());
  const auto message_b = b.bytes().first(view_b.message_bytes());
  const bool same_bytes =
      message_a.size() == message_b.size() && std::memcmp(message_a.data(), message_b.data(), message_a.size()) == 0;
  if (!same_bytes) differ.walk("", view_a, view_b);
  PackageDiff diff{.differences = std::move(differ.differences)};
  // An empty list is skipped, as the sentence would have no kinds or parts to name.
  if (!diff.differences.empty()) diff.summary = summary(diff.differences);
  if (!same_bytes && diff.differences.empty()) diff.beyond = beyond_records(view_a, view_b);
  if (options.as_json) {
    write_json_document(options.output, "zebpkg.diff",
                        [&](JsonWriter& w) { write_members(w, package_diff_members(), diff); });
  } else {
    write_text(options.output, differences_text(diff));
  }
  return diff.equal() ? ExitStatus::ok : ExitStatus::differ;
}

}  // namespace

void add_diff_command(CLI::App& app) {
  // CLI11 fills these fields while parsing, after this function has returned, so the options live
  // in a shared_ptr that the callback's copy keeps alive.
  auto options = std::make_shared<DiffOptions>();
  auto* command =
      app.add_subcommand("diff", "Show what differs between two packages (exit 0 equal, 1 different, 2 trouble)");
  command->add_option("A", options->a, "The first package, or - for standard input")->required();
  command->add_option("B", options->b, "The second package, or - for standard input")->required();
  add_format_options(*command, options->as_json, "zebpkg.diff");
  add_output_option(*command, options->output);
  on_run(command, [options] {
    try {
      return run_diff(*options);
    } catch (Failure& failure) {
      // 1 keeps meaning "they differ".
      failure.status = ExitStatus::trouble;
      // Caught by reference, so the bare throw passes on the same exception with its changed
      // status.
      throw;
    }
  });
}

}  // namespace zebpkg
