// zebpkg image: flat tile memory images, as a loader would place them.
#include <filesystem>

#include <fmt/format.h>

#include <limits>
#include <optional>

#include "cli/commands.hpp"
#include "io/failure.hpp"
#include "io/input.hpp"
#include "io/names.hpp"
#include "io/output.hpp"
#include "json/message_input.hpp"
#include "json/json_writer.hpp"
#include "package/written_image.hpp"

namespace zebpkg {
namespace {

namespace zp = zeb::package;

// Parsed values live in one object that the run handler shares. `tile` is optional because 0 is a
// number the user may ask for, so no plain integer could also mean that --tile was not given.
struct ImageOptions {
  std::string package = {};
  std::string output = {};
  std::optional<std::uint32_t> tile = {};
  bool all = false;
  bool as_json = false;
};

// Both the --tile and the --all path build their report row here, so the text and the JSON always
// carry the same four facts about a file.
WrittenImage describe(std::uint32_t tile, std::uint32_t load_base, std::size_t size, const std::string& path) {
  return WrittenImage{.physical_tile = tile, .load_base = load_base, .size = size, .file = output_name(path)};
}

void write_images(Output& out, const std::vector<WrittenImage>& images) {
  write_json_document(out, "zebpkg.image", [&](JsonWriter& w) {
    w.key("images");
    write_rows(w, written_image_columns(), images);
  });
}

// An empty list gives an empty string, so --all on a package whose tiles have no segments reports
// nothing in text form.
std::string images_text(const std::vector<WrittenImage>& images) {
  std::string text;
  for (const WrittenImage& image : images) {
    text += fmt::format("tile {}: load base {:#x}, {} bytes -> {}\n", image.physical_tile, image.load_base, image.size,
                        shown(image.file));
  }
  return text;
}

// One image file per tile that has segments, named tile-N-0xBASE.bin.
std::vector<WrittenImage> write_all(const zp::ApplicationView& app, const std::string& directory) {
  std::error_code error;
  // With the error_code overload a failure comes back as a value and is reported through fail()
  // like the others, instead of as a filesystem exception. A directory that already exists is not
  // an error.
  std::filesystem::create_directories(directory, error);
  if (error) fail(directory, error.message());
  std::vector<WrittenImage> images;
  for (const zp::TileRef& tile : app.tiles()) {
    if (tile.segments.empty()) continue;  // no image to write
    // Image and load base are both fetched before the write, so a tile that lacks either gets no
    // file. Tiles earlier in the loop have been written by then, and nothing here removes their
    // files.
    const auto image = value_or_fail(directory, app.tile_image(tile.physical_tile));
    const std::uint32_t base = value_or_fail(directory, app.tile_load_base(tile.physical_tile));
    // Tile 3 with load base 0x4c000 becomes tile-3-0x4c000.bin. The tile number keeps names apart
    // when several tiles share a load base.
    const auto path =
        (std::filesystem::path(directory) / fmt::format("tile-{}-{:#x}.bin", tile.physical_tile, base)).string();
    write_bytes(path, image);
    images.push_back(describe(tile.physical_tile, base, image.size(), path));
  }
  return images;
}

}  // namespace

void add_image_command(CLI::App& parent) {
  auto* command = parent.add_subcommand("image", "Write the flat memory image of one tile, or of every tile");
  auto options = std::make_shared<ImageOptions>();
  command->add_option("PKG", options->package, "Package file, or - for standard input")->required();
  auto* tile = command->add_option("--tile", options->tile, "Physical tile number (this or --all is required)")
                   ->check(unsigned_number(std::numeric_limits<std::uint32_t>::max()));
  auto* all = command->add_flag("--all", options->all, "Every tile with segments, one file each in the -o directory");
  // This refuses the two options together. It does not demand one of them, so the handler checks
  // for neither itself.
  tile->excludes(all);
  command
      ->add_option("-o,--output", options->output,
                   "Image file (- for standard output), or with --all the directory for the image files")
      ->required();
  add_format_options(*command, options->as_json, "zebpkg.image");
  // The handler runs after this function has returned. Its copy of the shared pointer keeps alive
  // the fields that the options above write into.
  on_run(command, [options] {
    // The usage checks come before the package is opened, so a wrong combination of options is
    // reported without first consuming standard input.
    if (!options->tile && !options->all) usage_failure("--tile or --all is required");
    // Standard output holds one stream: one image, and nothing beside it.
    if (options->output == "-" && options->all) {
      usage_failure("--output: --all writes a file per tile into a directory; - is not one");
    }
    if (options->output == "-" && options->as_json) {
      usage_failure("--format: the image goes to standard output; name an image file to get JSON");
    }
    const Input input = open_message(options->package, Expect::Package);
    const zp::ApplicationView app = open_package_view(input);
    std::vector<WrittenImage> images;
    if (options->all) {
      images = write_all(app, options->output);
    } else {
      // The dereference relies on the first check: without --all, a missing --tile has already
      // ended the command.
      const std::uint32_t physical_tile = *options->tile;
      const auto image = value_or_fail(input.name(), app.tile_image(physical_tile));
      const std::uint32_t base = value_or_fail(input.name(), app.tile_load_base(physical_tile));
      write_bytes(options->output, image);
      images.push_back(describe(physical_tile, base, image.size(), options->output));
    }
    // JSON can go to standard output here because the check above refused --format json when the
    // image itself goes there.
    if (options->as_json) {
      Output out("-");
      write_images(out, images);
      out.commit();
    } else {
      // What was written, for people: on standard error, as the image may be on standard output.
      fmt::print(stderr, "{}", images_text(images));
    }
  });
}

}  // namespace zebpkg
