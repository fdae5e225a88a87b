// The diagnostic text form: a record's name, then each field with its value
// in declaration order. Used when a failed check prints two values.
#include <zeb/package/text_form.hpp>

#include <ostream>
#include <string>
#include <type_traits>

#include <fmt/format.h>

#include "internal/escape.hpp"

namespace zeb::package {
namespace {

// Byte arrays can be megabytes long; a diagnostic shows their head and size.
constexpr std::size_t shown_bytes = 64;

void print_value(std::ostream& out, const std::string& text) { out << internal::quote_text(text); }

void print_value(std::ostream& out, const std::vector<std::uint8_t>& bytes) {
  out << '[';
  const std::size_t shown = std::min(bytes.size(), shown_bytes);
  for (std::size_t i = 0; i < shown; ++i) out << (i == 0 ? "" : " ") << fmt::format("{:02x}", bytes[i]);
  if (shown < bytes.size()) out << fmt::format(" ... ({} bytes)", bytes.size());
  out << ']';
}

template <class T>
void print_value(std::ostream& out, const T& value) {
  if constexpr (std::is_integral_v<T>) {
    out << std::uint64_t{value};
  } else {
    out << value;
  }
}

template <class T>
void print_value(std::ostream& out, const std::vector<T>& values) {
  out << '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out << ", ";
    print_value(out, values[i]);
  }
  out << ']';
}

// Prints "Name { field: value, ... }".
class RecordPrinter {
 public:
  RecordPrinter(std::ostream& out, const char* record) : out_(out) { out_ << record << " {"; }
  RecordPrinter(const RecordPrinter&) = delete;
  RecordPrinter& operator=(const RecordPrinter&) = delete;
  ~RecordPrinter() { out_ << (empty_ ? "}" : " }"); }

  template <class T>
  RecordPrinter& field(const char* name, const T& value) {
    out_ << (empty_ ? " " : ", ") << name << ": ";
    print_value(out_, value);
    empty_ = false;
    return *this;
  }

 private:
  std::ostream& out_;
  bool empty_ = true;
};

}  // namespace

const char* name(ProfileStepKind kind) {
  switch (kind) {
    case ProfileStepKind::Exchange: return "Exchange";
    case ProfileStepKind::Compute: return "Compute";
    case ProfileStepKind::Synchronization: return "Synchronization";
    case ProfileStepKind::Idle: return "Idle";
  }
  return "Unknown";
}

std::ostream& operator<<(std::ostream& out, ProfileStepKind kind) {
  const char* text = name(kind);
  if (std::string_view(text) == "Unknown") return out << "ProfileStepKind(" << int{static_cast<std::uint8_t>(kind)} << ')';
  return out << text;
}

std::ostream& operator<<(std::ostream& out, const Segment& v) {
  RecordPrinter(out, "Segment")
      .field("address", v.address)
      .field("memory_size", v.memory_size)
      .field("data", v.data)
      .field("flags", v.flags);
  return out;
}

std::ostream& operator<<(std::ostream& out, const TileImage& v) {
  RecordPrinter(out, "TileImage")
      .field("physical_tile", v.physical_tile)
      .field("entry_point", v.entry_point)
      .field("command_address", v.command_address)
      .field("diagnostic_address", v.diagnostic_address)
      .field("segments", v.segments);
  return out;
}

std::ostream& operator<<(std::ostream& out, const RegionSlice& v) {
  RecordPrinter(out, "RegionSlice")
      .field("tile", v.tile)
      .field("tile_address", v.tile_address)
      .field("file_offset", v.file_offset)
      .field("size", v.size);
  return out;
}

std::ostream& operator<<(std::ostream& out, const Binding& v) {
  RecordPrinter(out, "Binding").field("name", v.name).field("dtype", v.dtype).field("shape", v.shape).field("slices", v.slices);
  return out;
}

std::ostream& operator<<(std::ostream& out, const HostPage& v) {
  RecordPrinter(out, "HostPage").field("index", v.index).field("size", v.size);
  return out;
}

std::ostream& operator<<(std::ostream& out, const HostSlice& v) {
  RecordPrinter(out, "HostSlice")
      .field("page", v.page)
      .field("page_offset", v.page_offset)
      .field("file_offset", v.file_offset)
      .field("size", v.size);
  return out;
}

std::ostream& operator<<(std::ostream& out, const HostCall& v) {
  RecordPrinter(out, "HostCall")
      .field("name", v.name)
      .field("command", v.command)
      .field("phases", v.phases)
      .field("inputs", v.inputs)
      .field("outputs", v.outputs)
      .field("invocations", v.invocations)
      .field("input_batch_ends", v.input_batch_ends)
      .field("output_batch_ends", v.output_batch_ends);
  return out;
}

std::ostream& operator<<(std::ostream& out, const HostExchange& v) {
  RecordPrinter(out, "HostExchange")
      .field("startup_mark", v.startup_mark)
      .field("command_page", v.command_page)
      .field("command_offset", v.command_offset)
      .field("pages", v.pages)
      .field("attach_order", v.attach_order)
      .field("calls", v.calls);
  return out;
}

std::ostream& operator<<(std::ostream& out, const EntryPoint& v) {
  RecordPrinter(out, "EntryPoint").field("name", v.name).field("command", v.command).field("external_syncs", v.external_syncs);
  return out;
}

std::ostream& operator<<(std::ostream& out, const DeviceConfigWrite& v) {
  RecordPrinter(out, "DeviceConfigWrite").field("offset", v.offset).field("value", v.value);
  return out;
}

std::ostream& operator<<(std::ostream& out, const ProfileMetadata& v) {
  RecordPrinter(out, "ProfileMetadata").field("name", v.name).field("value", v.value);
  return out;
}

std::ostream& operator<<(std::ostream& out, const ProfileStep& v) {
  RecordPrinter(out, "ProfileStep")
      .field("local_index", v.local_index)
      .field("phase", v.phase)
      .field("epoch", v.epoch)
      .field("operation", v.operation)
      .field("kind", v.kind)
      .field("kernel", v.kernel)
      .field("metadata", v.metadata);
  return out;
}

std::ostream& operator<<(std::ostream& out, const TileProfilePlan& v) {
  RecordPrinter(out, "TileProfilePlan").field("physical_tile", v.physical_tile).field("steps", v.steps);
  return out;
}

std::ostream& operator<<(std::ostream& out, const Application& v) {
  RecordPrinter(out, "Application")
      .field("compiler_version", v.compiler_version)
      .field("tiles", v.tiles)
      .field("inputs", v.inputs)
      .field("outputs", v.outputs)
      .field("weights", v.weights)
      .field("host_exchange", v.host_exchange)
      .field("entry_points", v.entry_points)
      .field("device_config_writes", v.device_config_writes)
      .field("profile_tiles", v.profile_tiles);
  return out;
}

std::ostream& operator<<(std::ostream& out, const CycleSample& v) {
  RecordPrinter(out, "CycleSample").field("step", v.step).field("start_cycle", v.start_cycle).field("end_cycle", v.end_cycle);
  return out;
}

std::ostream& operator<<(std::ostream& out, const TileProfile& v) {
  RecordPrinter(out, "TileProfile").field("physical_tile", v.physical_tile).field("samples", v.samples);
  return out;
}

std::ostream& operator<<(std::ostream& out, const ProfileReport& v) {
  RecordPrinter(out, "ProfileReport").field("clock_hz", v.clock_hz).field("tiles", v.tiles);
  return out;
}

}  // namespace zeb::package
