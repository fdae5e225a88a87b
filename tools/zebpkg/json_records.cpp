/*
 * Converts application and profile records to JSON trees and back. Writing nests one object per
 * record and wraps the result in an envelope of format, version and payload; reading starts from
 * the payload inside that envelope, not from the whole document. Each object is opened through a
 * JsonObject that lists its known fields and carries its path, which the list readers extend by
 * index so that an error can name its place. The two directions share no description, so a new
 * field must be added to the writer, to the known names and to the getters alike. Ordered JSON
 * keeps members in the order written here.
 */
#include "json_records.hpp"

#include <kj/encoding.h>

#include "json_reader.hpp"

namespace zebpkg {
namespace {

namespace zp = zeb::package;
using json = nlohmann::ordered_json;

std::string base64(const std::vector<std::uint8_t>& bytes) {
  // The length is passed explicitly, so zero bytes in the data are kept. An empty vector gives an
  // empty string, which the reader turns back into no bytes.
  const kj::String encoded = kj::encodeBase64(kj::ArrayPtr<const kj::byte>(bytes.data(), bytes.size()));
  return std::string(encoded.begin(), encoded.size());
}

template <class T, class Convert>
json array(const std::vector<T>& values, Convert&& convert) {
  // Starts as an array explicitly: a default value would be null, and an empty list would then be
  // written as null, which the list reader refuses.
  json out = json::array();
  for (const T& value : values) out.push_back(convert(value));
  return out;
}

// Shared by the inputs and outputs of a host call. These slices are placed by page and page
// offset, unlike those of a binding, which are placed by tile and tile address, so the two are not
// interchangeable.
json slices_json(const std::vector<zp::HostSlice>& slices) {
  return array(slices, [](const zp::HostSlice& s) {
    return json{{"page", s.page}, {"page_offset", s.page_offset}, {"file_offset", s.file_offset}, {"size", s.size}};
  });
}

// A plain function, so that it can be handed to array by name for inputs, outputs and weights,
// which therefore have one form. The shape needs no converter, since the library turns a vector of
// numbers into an array itself.
json binding_json(const zp::Binding& b) {
  return json{{"name", b.name},
              {"dtype", b.dtype},
              {"shape", b.shape},
              {"slices", array(b.slices, [](const zp::RegionSlice& s) {
                 return json{{"tile", s.tile}, {"tile_address", s.tile_address}, {"file_offset", s.file_offset}, {"size", s.size}};
               })}};
}

zp::ProfileStepKind kind_from_json(const JsonObject& object, const char* field) {
  // A step without a kind is read as an Exchange. The fallback is a name, not an enumerator, so it
  // goes through the same lookup and must stay one of the names below.
  const std::string name = object.text(field, "Exchange");
  for (auto kind : {zp::ProfileStepKind::Exchange, zp::ProfileStepKind::Compute, zp::ProfileStepKind::Synchronization,
                    zp::ProfileStepKind::Idle}) {
    // Matches the text that to_json writes through zp::name, exactly and with case. A new kind has
    // to join this list, or steps written with it could not be read back.
    if (name == zp::name(kind)) return kind;
  }
  throw JsonError(object.child(field) + ": unknown step kind \"" + name +
                  "\" (expected Exchange, Compute, Synchronization or Idle)");
}

zp::ProfileStep step_from_json(const json& value, const std::string& path) {
  // The JsonObject refers to value without copying it, so value must live as long as o; here both
  // end with the call. A name missing from this list is refused even if a getter below asks for
  // it.
  const JsonObject o(value, path, {"local_index", "phase", "epoch", "operation", "kind", "kernel", "metadata"});
  // The members are read in the order listed, so when several are faulty the first in this order
  // is reported, whatever their order in the document.
  return zp::ProfileStep{
      .local_index = o.u32("local_index"),
      .phase = o.u32("phase"),
      .epoch = o.u32("epoch"),
      .operation = o.text("operation"),
      .kind = kind_from_json(o, "kind"),
      .kernel = o.text("kernel"),
      .metadata = o.list<zp::ProfileMetadata>("metadata", [](const json& v, const std::string& p) {
        const JsonObject m(v, p, {"name", "value"});
        return zp::ProfileMetadata{.name = m.text("name"), .value = m.text("value")};
      }),
  };
}

std::vector<zp::HostSlice> slices_from_json(const JsonObject& o, const char* field) {
  // The path p already holds the index of the slice, as in "calls[0].inputs[2]", and the
  // JsonObject adds the field to it.
  return o.list<zp::HostSlice>(field, [](const json& v, const std::string& p) {
    const JsonObject s(v, p, {"page", "page_offset", "file_offset", "size"});
    return zp::HostSlice{.page = s.u32("page"), .page_offset = s.u64("page_offset"), .file_offset = s.u64("file_offset"), .size = s.u64("size")};
  });
}

// Takes a value and its path, the arguments that list passes to its reader, so it can be given to
// list by name. Whether it reads an input, an output or a weight shows only in the path.
zp::Binding binding_from_json(const json& value, const std::string& path) {
  const JsonObject o(value, path, {"name", "dtype", "shape", "slices"});
  return zp::Binding{
      .name = o.text("name"),
      .dtype = o.text("dtype"),
      .shape = o.u32_list("shape"),
      .slices = o.list<zp::RegionSlice>("slices", [](const json& v, const std::string& p) {
        const JsonObject s(v, p, {"tile", "tile_address", "file_offset", "size"});
        // The tile address is limited to 32 bits, while the file offset and size may use 64. A
        // larger tile address is an error, not a truncated value.
        return zp::RegionSlice{.tile = s.u32("tile"), .tile_address = s.u32("tile_address"), .file_offset = s.u64("file_offset"), .size = s.u64("size")};
      }),
  };
}

}  // namespace

// Used both for the planned steps of a package and for the step inside each report sample.
// step_from_json reads both, so a change here alters two kinds of document.
json to_json(const zp::ProfileStep& step) {
  return json{{"local_index", step.local_index},
              {"phase", step.phase},
              {"epoch", step.epoch},
              {"operation", step.operation},
              {"kind", zp::name(step.kind)},
              {"kernel", step.kernel},
              {"metadata", array(step.metadata, [](const zp::ProfileMetadata& m) {
                 // Metadata is an array of pairs, not an object keyed by name, so its order and
                 // any repeated names survive a round trip.
                 return json{{"name", m.name}, {"value", m.value}};
               })}};
}

json to_json(const zp::Application& app) {
  const zp::HostExchange& x = app.host_exchange;
  return json{
      {"compiler_version", app.compiler_version},
      {"tiles", array(app.tiles, [](const zp::TileImage& t) {
         return json{{"physical_tile", t.physical_tile},
                     {"entry_point", t.entry_point},
                     {"command_address", t.command_address},
                     {"diagnostic_address", t.diagnostic_address},
                     {"segments", array(t.segments, [](const zp::Segment& s) {
                        // The bytes become one base64 string instead of an array of numbers.
                        // memory_size is written by itself and is not derived from the length of
                        // data.
                        return json{{"address", s.address}, {"memory_size", s.memory_size}, {"data", base64(s.data)}, {"flags", s.flags}};
                      })}};
       })},
      {"inputs", array(app.inputs, binding_json)},
      {"outputs", array(app.outputs, binding_json)},
      {"weights", array(app.weights, binding_json)},
      {"host_exchange",
       json{{"startup_mark", x.startup_mark},
            {"command_page", x.command_page},
            {"command_offset", x.command_offset},
            {"pages", array(x.pages, [](const zp::HostPage& p) { return json{{"index", p.index}, {"size", p.size}}; })},
            {"attach_order", x.attach_order},
            {"calls", array(x.calls, [](const zp::HostCall& c) {
               // invocations is written even when it is 1, the value the reader assumes for a
               // missing one, so the document does not lean on that default.
               return json{{"name", c.name},
                           {"command", c.command},
                           {"phases", c.phases},
                           {"inputs", slices_json(c.inputs)},
                           {"outputs", slices_json(c.outputs)},
                           {"invocations", c.invocations},
                           {"input_batch_ends", c.input_batch_ends},
                           {"output_batch_ends", c.output_batch_ends}};
             })}}},
      {"entry_points", array(app.entry_points, [](const zp::EntryPoint& e) {
         return json{{"name", e.name}, {"command", e.command}, {"external_syncs", e.external_syncs}};
       })},
      {"device_config_writes", array(app.device_config_writes, [](const zp::DeviceConfigWrite& w) {
         return json{{"offset", w.offset}, {"value", w.value}};
       })},
      {"profile_tiles", array(app.profile_tiles, [](const zp::TileProfilePlan& p) {
         // The lambda is needed because to_json is overloaded: its bare name would not tell array
         // which overload to use.
         return json{{"physical_tile", p.physical_tile}, {"steps", array(p.steps, [](const zp::ProfileStep& s) { return to_json(s); })}};
       })},
  };
}

json to_json(const zp::ProfileReport& report) {
  return json{{"clock_hz", report.clock_hz},
              {"tiles", array(report.tiles, [](const zp::TileProfile& t) {
                 return json{{"physical_tile", t.physical_tile},
                             {"samples", array(t.samples, [](const zp::CycleSample& s) {
                                // Each sample holds its whole step, not an index into a plan, so a
                                // report can be read without the package that it was measured
                                // from.
                                return json{{"step", to_json(s.step)}, {"start_cycle", s.start_cycle}, {"end_cycle", s.end_cycle}};
                              })}};
               })}};
}

zp::Application application_from_json(const json& document) {
  // The root of all paths in errors, equal to the member under which package_document puts this
  // object. The argument is that inner object: given the whole document, the unknown field
  // "format" would be refused.
  const std::string root = "application";
  const JsonObject o(document, root,
                     {"compiler_version", "tiles", "inputs", "outputs", "weights", "host_exchange", "entry_points",
                      "device_config_writes", "profile_tiles"});
  zp::Application app;
  // The fallback is the value the new record starts with, so a document without the field keeps
  // the record's own default.
  app.compiler_version = o.text("compiler_version", app.compiler_version);
  app.tiles = o.list<zp::TileImage>("tiles", [](const json& v, const std::string& p) {
    const JsonObject t(v, p, {"physical_tile", "entry_point", "command_address", "diagnostic_address", "segments"});
    return zp::TileImage{
        .physical_tile = t.u32("physical_tile"),
        .entry_point = t.u32("entry_point"),
        .command_address = t.u32("command_address"),
        .diagnostic_address = t.u32("diagnostic_address"),
        .segments = t.list<zp::Segment>("segments", [](const json& sv, const std::string& sp) {
          const JsonObject s(sv, sp, {"address", "memory_size", "data", "flags"});
          // Absent numbers become 0 and absent data an empty vector; a segment with missing fields
          // is not refused here.
          return zp::Segment{.address = s.u32("address"), .memory_size = s.u32("memory_size"), .data = s.base64("data"), .flags = s.u32("flags")};
        }),
    };
  });
  app.inputs = o.list<zp::Binding>("inputs", binding_from_json);
  app.outputs = o.list<zp::Binding>("outputs", binding_from_json);
  app.weights = o.list<zp::Binding>("weights", binding_from_json);
  // An absent host_exchange is read as an empty object, so the code below runs unchanged and
  // yields zeros and empty lists. Its path is passed separately because a JSON value does not know
  // where it stands.
  const JsonObject x(o.object("host_exchange"), o.child("host_exchange"),
                     {"startup_mark", "command_page", "command_offset", "pages", "attach_order", "calls"});
  app.host_exchange = zp::HostExchange{
      .startup_mark = x.u32("startup_mark"),
      .command_page = x.u32("command_page"),
      .command_offset = x.u64("command_offset"),
      .pages = x.list<zp::HostPage>("pages", [](const json& v, const std::string& p) {
        const JsonObject page(v, p, {"index", "size"});
        return zp::HostPage{.index = page.u32("index"), .size = page.u64("size")};
      }),
      .attach_order = x.u32_list("attach_order"),
      .calls = x.list<zp::HostCall>("calls", [](const json& v, const std::string& p) {
        const JsonObject c(v, p, {"name", "command", "phases", "inputs", "outputs", "invocations", "input_batch_ends", "output_batch_ends"});
        // A call without invocations runs once, hence the fallback of 1 where the other numbers
        // fall back to 0. The streaming reader sets the same default in initial, and the two must
        // agree.
        return zp::HostCall{
            .name = c.text("name"),
            .command = c.u32("command"),
            .phases = c.u32("phases"),
            .inputs = slices_from_json(c, "inputs"),
            .outputs = slices_from_json(c, "outputs"),
            .invocations = c.u32("invocations", 1),
            .input_batch_ends = c.u32_list("input_batch_ends"),
            .output_batch_ends = c.u32_list("output_batch_ends"),
        };
      }),
  };
  app.entry_points = o.list<zp::EntryPoint>("entry_points", [](const json& v, const std::string& p) {
    const JsonObject e(v, p, {"name", "command", "external_syncs"});
    return zp::EntryPoint{.name = e.text("name"), .command = e.u32("command"), .external_syncs = e.u32("external_syncs")};
  });
  app.device_config_writes = o.list<zp::DeviceConfigWrite>("device_config_writes", [](const json& v, const std::string& p) {
    const JsonObject w(v, p, {"offset", "value"});
    return zp::DeviceConfigWrite{.offset = w.u32("offset"), .value = w.u32("value")};
  });
  app.profile_tiles = o.list<zp::TileProfilePlan>("profile_tiles", [](const json& v, const std::string& p) {
    const JsonObject plan(v, p, {"physical_tile", "steps"});
    // step_from_json is passed as it is, since it takes an element and its path. Its errors then
    // run through both lists, as in "profile_tiles[0].steps[3].kind".
    return zp::TileProfilePlan{.physical_tile = plan.u32("physical_tile"), .steps = plan.list<zp::ProfileStep>("steps", step_from_json)};
  });
  return app;
}

zp::ProfileReport report_from_json(const json& document) {
  // The root path is the member name that profile_document uses for the payload, so errors point
  // to where a user finds the field.
  const JsonObject o(document, "report", {"clock_hz", "tiles"});
  return zp::ProfileReport{
      .clock_hz = o.u64("clock_hz"),
      .tiles = o.list<zp::TileProfile>("tiles", [](const json& v, const std::string& p) {
        const JsonObject t(v, p, {"physical_tile", "samples"});
        return zp::TileProfile{
            .physical_tile = t.u32("physical_tile"),
            .samples = t.list<zp::CycleSample>("samples", [](const json& sv, const std::string& sp) {
              const JsonObject s(sv, sp, {"step", "start_cycle", "end_cycle"});
              // The nested value and its path are fetched separately and must name the same field.
              // A sample without a step gets one with zeros, empty texts and kind Exchange.
              return zp::CycleSample{.step = step_from_json(s.object("step"), s.child("step")),
                                     .start_cycle = s.u32("start_cycle"),
                                     .end_cycle = s.u32("end_cycle")};
            }),
        };
      }),
  };
}

json package_document(const zp::Application& app) {
  // Format and version come first so that a reader working through the text can refuse a foreign
  // document before it reaches the large payload. The version is compared with json_version on
  // reading, so the two must change together.
  return json{{"format", package_format}, {"version", 1}, {"application", to_json(app)}};
}

json profile_document(const zp::ProfileReport& report) {
  // The same envelope with its own format name and payload member. A reader must ask for "report"
  // here: with another payload name this member would be an unknown field.
  return json{{"format", profile_format}, {"version", 1}, {"report", to_json(report)}};
}

}  // namespace zebpkg
