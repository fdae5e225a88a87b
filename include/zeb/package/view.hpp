// Read-only views of packages and profile reports, for jobs that need a few
// fields of a large file: nothing is copied, and a file is mapped without
// being read in, so only the pages a job touches are ever loaded.
//
// Opening a view does everything Application::read and validate() (or
// ProfileReport::read) do, in the same order and with the same errors:
// framing, header, traversal bounds, UTF-8, step kinds and every validation
// rule. A view opens exactly when the read succeeds, and to_records() gives
// exactly what the read gives.
//
//   auto viewOrErr = zeb::package::ApplicationView::open_file("app.zpkg");
//   if (!viewOrErr) { /* viewOrErr.error() */ }
//   for (const auto& tile : viewOrErr->tiles())
//     for (const auto& segment : tile.segments) use(segment.data);  // a span into the file
//
// Lifetimes: a view over a byte span borrows it (it must outlive the view
// and every list, span and string_view taken from it); a view over a file
// owns the mapping. Lists, spans and string_views stay valid while the view
// (or a copy of it: copies share the message) lives. Element types carry the
// records' field names, so code can be written once for both. Views log
// nothing. A view counts its reads the way the message layer does, so one
// view (and its copies) belongs to one thread at a time; open another view
// of the same bytes for another thread (or give it a message reader of its
// own over raw_message(), <zeb/package/raw.hpp>, which checks nothing again).
#pragma once

#include <array>
#include <cassert>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <zeb/package/error.hpp>
#include <zeb/package/profile_report.hpp>
#include <zeb/package/records.hpp>

namespace zeb::package {

// A list of a view, read as it is walked: each element is made on access
// from a few numbers, spans and string_views into the message.
namespace internal {
struct ViewState;
struct RawAccess;  // <zeb/package/raw.hpp>'s way to a view's message
// A list of the message as the message layer addresses it: opaque bytes
// here, read by the library only.
struct WireList {
  alignas(8) std::array<std::byte, 48> bytes{};
};
}  // namespace internal

#pragma GCC visibility push(default)

namespace detail {
// ListView::at's error for an index past the end: "list index 5 is out of
// range for 2 elements" (or, should memory run out, the error for that).
[[nodiscard]] PackageError index_out_of_range(std::size_t index, std::size_t size) noexcept;
}  // namespace detail

template <class Element>
class ListView {
 public:
  using value_type = Element;

  ListView() = default;
  ListView(const internal::WireList& list, std::size_t size, const internal::ViewState* state)
      : list_(list), size_(size), state_(state) {}

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size() == 0; }
  // The element at `index`, which must be below size() (checked, and
  // fatal, in builds without NDEBUG). Defined for each element type.
  [[nodiscard]] Element operator[](std::size_t index) const {
    assert(index < size() && "ListView index out of range");
    return element(index);
  }
  // The element at `index`, or PackageError::Invalid when there is none.
  [[nodiscard]] Result<Element> at(std::size_t index) const {
    if (index >= size()) return std::unexpected(detail::index_out_of_range(index, size()));
    return element(index);
  }

  // A random-access iterator whose elements are values made on access (so
  // `for (const auto& tile : view.tiles())` or by value, not `auto&`). It
  // holds a copy of the list: it stays valid while the view does.
  class iterator {
   public:
    using iterator_concept = std::random_access_iterator_tag;
    using iterator_category = std::input_iterator_tag;  // the elements are made, not referred to
    using value_type = Element;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Element;

    iterator() = default;
    iterator(const ListView& list, std::size_t index) : list_(list), index_(static_cast<difference_type>(index)) {}
    Element operator*() const { return list_.element(static_cast<std::size_t>(index_)); }
    Element operator[](difference_type n) const { return list_.element(static_cast<std::size_t>(index_ + n)); }
    iterator& operator++() { return *this += 1; }
    iterator operator++(int) {
      iterator before = *this;
      ++index_;
      return before;
    }
    iterator& operator--() { return *this -= 1; }
    iterator operator--(int) {
      iterator before = *this;
      --index_;
      return before;
    }
    iterator& operator+=(difference_type n) {
      index_ += n;
      return *this;
    }
    iterator& operator-=(difference_type n) {
      index_ -= n;
      return *this;
    }
    friend iterator operator+(iterator it, difference_type n) { return it += n; }
    friend iterator operator+(difference_type n, iterator it) { return it += n; }
    friend iterator operator-(iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const iterator& a, const iterator& b) { return a.index_ - b.index_; }
    friend bool operator==(const iterator& a, const iterator& b) { return a.index_ == b.index_; }
    friend auto operator<=>(const iterator& a, const iterator& b) { return a.index_ <=> b.index_; }

   private:
    ListView list_;
    difference_type index_ = 0;
  };
  [[nodiscard]] iterator begin() const { return iterator(*this, 0); }
  [[nodiscard]] iterator end() const { return iterator(*this, size()); }

 private:
  [[nodiscard]] Element element(std::size_t index) const;

  internal::WireList list_;
  std::size_t size_ = 0;
  const internal::ViewState* state_ = nullptr;  // where a fault is recorded
};

// Whether T is a ListView, for code written once over the views' members.
template <class T>
inline constexpr bool is_list_view = false;
template <class E>
inline constexpr bool is_list_view<ListView<E>> = true;

// The elements of an application view, with the records' field names.
struct SegmentRef {
  std::uint32_t address = 0;
  std::uint32_t memory_size = 0;
  std::span<const std::uint8_t> data = {};
  std::uint32_t flags = 0;
};

struct TileRef {
  std::uint32_t physical_tile = 0;
  std::uint32_t entry_point = 0;
  std::uint32_t command_address = 0;
  std::uint32_t diagnostic_address = 0;
  ListView<SegmentRef> segments = {};
};

struct BindingRef {
  std::string_view name = {};
  std::string_view dtype = {};
  ListView<std::uint32_t> shape = {};
  ListView<RegionSlice> slices = {};
};

struct HostCallRef {
  std::string_view name = {};
  std::uint32_t command = 0;
  std::uint32_t phases = 0;
  ListView<HostSlice> inputs = {};
  ListView<HostSlice> outputs = {};
  std::uint32_t invocations = 0;
  ListView<std::uint32_t> input_batch_ends = {};
  ListView<std::uint32_t> output_batch_ends = {};
};

struct HostExchangeRef {
  std::uint32_t startup_mark = 0;
  std::uint32_t command_page = 0;
  std::uint64_t command_offset = 0;
  ListView<HostPage> pages = {};
  ListView<std::uint32_t> attach_order = {};
  ListView<HostCallRef> calls = {};
};

struct EntryPointRef {
  std::string_view name = {};
  std::uint32_t command = 0;
  std::uint32_t external_syncs = 0;
};

struct ProfileMetadataRef {
  std::string_view name = {};
  std::string_view value = {};
};

struct ProfileStepRef {
  std::uint32_t local_index = 0;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::string_view operation = {};
  ProfileStepKind kind = ProfileStepKind::Exchange;
  std::string_view kernel = {};
  ListView<ProfileMetadataRef> metadata = {};
};

struct TileProfilePlanRef {
  std::uint32_t physical_tile = 0;
  ListView<ProfileStepRef> steps = {};
};

// The elements of a profile report view.
struct CycleSampleRef {
  ProfileStepRef step = {};
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;
};

struct TileProfileRef {
  std::uint32_t physical_tile = 0;
  ListView<CycleSampleRef> samples = {};
};

class ApplicationView {
 public:
  // A view of the package at the start of `bytes`, which must outlive it
  // (an unaligned buffer is copied once). Bytes after the message are
  // ignored; message_bytes() says where it ends.
  [[nodiscard]] static Result<ApplicationView> open(std::span<const std::uint8_t> bytes);
  // A view of the package in a file, mapped (a regular file) or read whole
  // (a pipe); the view owns the mapping.
  [[nodiscard]] static Result<ApplicationView> open_file(const std::filesystem::path& path);

  [[nodiscard]] std::string_view compiler_version() const;
  [[nodiscard]] ListView<TileRef> tiles() const;
  [[nodiscard]] ListView<BindingRef> inputs() const;
  [[nodiscard]] ListView<BindingRef> outputs() const;
  [[nodiscard]] ListView<BindingRef> weights() const;
  [[nodiscard]] HostExchangeRef host_exchange() const;
  [[nodiscard]] ListView<EntryPointRef> entry_points() const;
  [[nodiscard]] ListView<DeviceConfigWrite> device_config_writes() const;
  [[nodiscard]] ListView<TileProfilePlanRef> profile_tiles() const;

  // The records, equal to what Application::read gives for the same bytes.
  [[nodiscard]] Result<Application> to_records() const;
  // Application::tile_image of the same package, copying that tile's bytes only.
  [[nodiscard]] Result<std::vector<std::uint8_t>> tile_image(std::uint32_t physical_tile) const;
  [[nodiscard]] Result<std::uint32_t> tile_load_base(std::uint32_t physical_tile) const;

  // Bytes of the framed message; what the input holds beyond it is not read.
  [[nodiscard]] std::uint64_t message_bytes() const;

  // Whether everything read so far came from the message as it was checked
  // at opening. Accessors never throw; should the bytes change under the
  // view (a mapped file shrunk or rewritten, a borrowed buffer overwritten),
  // they read what is there now: zeros past a shrink, and empty or zero
  // values where the bytes no longer form the checked message. From then on
  // intact() fails, with FileCondition::changed_while_read (an Io error) for
  // a file that shrank, or the message layer's error for bytes that no
  // longer read; to_records() and tile_image() fail the same way instead of
  // answering. A file rewritten in place with bytes that still read is seen
  // only by zebpkg-style checks of the file itself, not here.
  [[nodiscard]] Result<void> intact() const;

  // Where the message carries fields this version's schema has none for, as
  // a newer writer's does: the path of the first struct holding such
  // content ("tiles[3].segments[0]", "" for the root), or nothing. Records
  // and conversions cannot carry them. Walks every struct of the message.
  [[nodiscard]] std::optional<std::string> unknown_fields() const;

  // Drop the pages of a mapped file from this process's resident memory
  // (InputFile::release_pages): all of them, or those wholly before
  // `address` (a string's or a segment's data, say), which a walk through
  // the lists in order calls now and then to hold only what lies ahead.
  // Nothing for a view over bytes in memory.
  void release_pages() const;
  void release_pages_before(const void* address) const;

 private:
  friend struct internal::RawAccess;
  explicit ApplicationView(std::shared_ptr<const internal::ViewState> state) : state_(std::move(state)) {}
  static Result<ApplicationView> open_over(std::shared_ptr<internal::ViewState> state,
                                           std::span<const std::uint8_t> bytes);
  std::shared_ptr<const internal::ViewState> state_;
};

// How a report view opens.
struct ReportOpenOptions {
  // Threads the opening check of a large report may run on, the caller's
  // included: 0 for this machine's cores, 1 to check on the caller's thread
  // alone (a worker that runs one task per core). The outcome is the same
  // for every count.
  unsigned check_threads = 0;
};

class ProfileReportView {
 public:
  // As ApplicationView::open and open_file.
  [[nodiscard]] static Result<ProfileReportView> open(std::span<const std::uint8_t> bytes);
  [[nodiscard]] static Result<ProfileReportView> open_file(const std::filesystem::path& path);
  [[nodiscard]] static Result<ProfileReportView> open(std::span<const std::uint8_t> bytes,
                                                      const ReportOpenOptions& options);
  [[nodiscard]] static Result<ProfileReportView> open_file(const std::filesystem::path& path,
                                                           const ReportOpenOptions& options);

  [[nodiscard]] std::uint64_t clock_hz() const;
  [[nodiscard]] ListView<TileProfileRef> tiles() const;
  // The records, equal to what ProfileReport::read gives for the same bytes.
  [[nodiscard]] Result<ProfileReport> to_records() const;
  [[nodiscard]] std::uint64_t message_bytes() const;
  // As ApplicationView::intact().
  [[nodiscard]] Result<void> intact() const;
  // As ApplicationView::unknown_fields().
  [[nodiscard]] std::optional<std::string> unknown_fields() const;
  // As ApplicationView's.
  void release_pages() const;
  void release_pages_before(const void* address) const;

 private:
  friend struct internal::RawAccess;
  explicit ProfileReportView(std::shared_ptr<const internal::ViewState> state) : state_(std::move(state)) {}
  static Result<ProfileReportView> open_over(std::shared_ptr<internal::ViewState> state,
                                             std::span<const std::uint8_t> bytes, const ReportOpenOptions& options);
  std::shared_ptr<const internal::ViewState> state_;
};

#pragma GCC visibility pop
}  // namespace zeb::package
