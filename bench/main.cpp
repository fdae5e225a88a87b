// The benchmark table: each operation on packages of 256 MiB and 1 GiB, as a
// ratio to a memcpy of the same bytes timed in the same run (warm: into
// memory already touched; cold: malloc + copy into fresh pages), with the
// peak memory of the process during the operation as a multiple of the
// package size. Medians of repeated runs, timed by Google Benchmark.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <malloc.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string_view>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <zeb/package.hpp>
#include <zeb/package/logging.hpp>

#include "generator.hpp"
#include "memory.hpp"

// Benchmarks are registered in an order that matters: many of them leave behind or free the
// records, bytes and files that later ones rely on. main turns its first argument into one Subject
// or one ReportSubject, hands it by reference to a register function, runs the benchmarks and
// prints a table. The table joins its figures through maps at file scope, which the reporter and
// the bodies fill under the same benchmark names. Jobs of the zebpkg tool run as processes: this
// program starts itself in a measuring mode, which starts the tool and hands its peak memory back
// through a small file.
extern char** environ;

namespace {

namespace zp = zeb::package;
namespace zb = zeb::bench;

// What the operations work on; only what the running one needs is alive,
// so that peak memory shows that operation alone.
struct Subject {
  std::string label;
  // The size asked of the generator; ratios in the table use package_bytes, the size that was
  // really written.
  std::uint64_t segment_bytes = 0;
  std::unique_ptr<zp::Application> app;
  std::vector<std::uint8_t> bytes;  // the package
  // Also the stem of the side files: the jobs append suffixes such as .json or .bin, and the
  // release benchmark removes them by the same list.
  std::string path;
  // Zero until need_bytes has run; the table divides by it.
  std::uint64_t package_bytes = 0;  // the framed message
  std::uint64_t image_bytes = 0;
  // Filled by image.size, which must run before zebpkg.image: that job takes its tile number from
  // one_image_tile, and the table scales its base by this size.
  std::uint64_t one_image_bytes = 0;
  std::uint32_t one_image_tile = 0;
  std::vector<std::uint8_t> warm_target;
};

// Keys are the names passed to add, without the iteration and repetition suffixes that Google
// Benchmark prints. The table looks entries up by the same strings, so a renamed benchmark has to
// be renamed there too.
std::map<std::string, double> median_ms;       // by benchmark name
std::map<std::string, std::uint64_t> peak_of;  // bytes, by benchmark name
// The most private (anonymous) memory a process held, bytes, by benchmark
// name: what a job's own work costs, mapped file pages apart.
std::map<std::string, std::uint64_t> private_of;
// Copied into the command lines at registration, so main sets it before it calls register_package
// or register_report.
std::string zebpkg_binary;
std::string self_binary;
std::string measure_file = "/tmp/zeb-bench-measure";

// Prints to the console as usual and keeps one time per benchmark on the way, so that the table
// can relate benchmarks to each other once they have all run.
class CapturingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string& name = run.run_name.function_name;
      // A median replaces whatever was stored. A plain run fills the entry only while it is empty,
      // which serves benchmarks registered with a single repetition.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        // The adjusted time is per iteration and in the benchmark's own unit; add sets
        // milliseconds for each one, and the table counts on that.
        median_ms[name] = run.GetAdjustedRealTime();
      } else if (run.run_type == Run::RT_Iteration && !median_ms.contains(name)) {
        median_ms[name] = run.GetAdjustedRealTime();  // a single run has no aggregates
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// Registers `body` as one timed benchmark: `repetitions` runs of one
// iteration each. Before every run, freed memory goes back to the system, so
// that every operation, like the cold memcpy, writes into fresh pages and the
// peak counts only what is alive.
void add(const std::string& name, std::function<void()> setup, std::function<void()> body, int repetitions = 5) {
  // The lambda outlives this call, so name, setup and body are captured by value. It is entered
  // once per repetition: setup therefore runs before each run, outside the timed loop, and has to
  // cope with being repeated.
  benchmark::RegisterBenchmark(name.c_str(),
                               [name, setup, body](benchmark::State& state) {
                                 setup();
                                 for (auto _ : state) {
                                   // Entering the loop starts the clock, so it is stopped while
                                   // memory is trimmed and the high-water mark is reset. The reset
                                   // comes after the trim, or the new peak would start from pages
                                   // that are about to go.
                                   state.PauseTiming();
                                   ::malloc_trim(0);
                                   zb::reset_peak_memory();
                                   state.ResumeTiming();
                                   body();
                                   // For process jobs the body has just stored the child's peak
                                   // here, so the entry becomes the larger of that and this
                                   // process's own peak. That is one more reason to drop large
                                   // buffers before such jobs run.
                                   peak_of[name] = std::max(peak_of[name], zb::peak_memory());
                                 }
                               })
      ->Iterations(1)
      ->Repetitions(repetitions)
      ->ReportAggregatesOnly(true)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

// Builds the records once; later calls find them in place, so a setup can call this before every
// repetition.
void need_app(Subject& s) {
  if (!s.app) s.app = std::make_unique<zp::Application>(zb::realistic_application(s.segment_bytes));
}

// Makes the package in both forms, the buffer and the file at s.path, building the records first
// if they are gone. A filled buffer is taken to mean that the file was written too. The records
// stay alive afterwards, so a caller that wants the bytes alone calls drop_app next.
void need_bytes(Subject& s) {
  if (!s.bytes.empty()) return;
  need_app(s);
  if (!s.app->write(s.bytes)) std::abort();
  if (!s.app->write_file(s.path)) std::abort();
  s.package_bytes = s.bytes.size();
}

void drop_app(Subject& s) { s.app.reset(); }

// The package again with each tile's highest segment grown by 0x200 bytes of
// zero fill (where the window has room): what sizes --diff compares it with.
std::string grown_path(const Subject& s) { return s.path + ".grown"; }

// Leaves an existing file alone, so only the first of the repeated setups does the work. The
// records are read back from the package file rather than taken from s.app, which has been dropped
// by the time the diff is measured.
void write_grown_package(Subject& s) {
  const std::string path = grown_path(s);
  if (std::filesystem::exists(path)) return;
  if (!std::filesystem::exists(s.path)) need_bytes(s);
  auto app = zp::Application::read_file(s.path);
  if (!app) std::abort();
  constexpr std::uint32_t growth = 0x200;
  for (zp::TileImage& tile : app->tiles) {
    zp::Segment* highest = nullptr;
    // Highest means the segment whose end address is greatest, not the one that starts last: one
    // at 0x1000 of size 0x900 ends at 0x1900 and beats one at 0x1400 of size 0x100, which ends at
    // 0x1500.
    for (zp::Segment& segment : tile.segments) {
      if (highest == nullptr || segment.address + segment.memory_size > highest->address + highest->memory_size) {
        highest = &segment;
      }
    }
    // The sum is made in 64 bits so that it cannot wrap near the top of the address range. A
    // segment that ends exactly 0x200 below the window's end still grows; one that ends a byte
    // higher stays as it is.
    if (highest != nullptr &&
        std::uint64_t{highest->address} + highest->memory_size + growth <= zp::format::tile_memory_end) {
      // Only the size in memory changes. The segment's data is untouched, which is what makes the
      // added bytes zero fill.
      highest->memory_size += growth;
    }
  }
  if (!app->write_file(path)) std::abort();
}

// The base of the "x cold cpy" column. Allocation, page faults of the first touch, the copy and
// the release all fall inside the timed body, as they do for operations that build and drop their
// own result.
void cold_memcpy(const std::vector<std::uint8_t>& source) {
  auto* destination = static_cast<std::uint8_t*>(std::malloc(source.size()));
  std::memcpy(destination, source.data(), source.size());
  // This and the clobber below keep the compiler from dropping a copy whose result is not read.
  benchmark::DoNotOptimize(destination);
  benchmark::ClobberMemory();
  std::free(destination);
}

// Runs a command as a whole process through this program's --measure mode
// (a small process of its own, so that the kernel's peak for the command
// does not inherit this process's memory) and returns the command's peak.
// With `private_peak`, the child's private memory is sampled as it runs too.
std::uint64_t run_process(std::vector<std::string> command, std::uint64_t* private_peak = nullptr) {
  std::vector<std::string> args{self_binary, private_peak != nullptr ? "--measure-private" : "--measure"};
  args.insert(args.end(), command.begin(), command.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must stay unchanged until the spawn has
  // returned.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The measuring process passes on the command's exit code, so a failing command stops the whole
  // run here instead of entering the table as a fast one.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  std::ifstream result(measure_file);
  std::uint64_t peak_kib = 0, private_kib = 0;
  // The file holds two numbers in KiB: "2048 512" means a peak of 2 MiB and 512 KiB of private
  // memory. The second is 0 when no sampling was asked for.
  result >> peak_kib >> private_kib;
  if (private_peak != nullptr) *private_peak = private_kib * 1024;
  return peak_kib * 1024;
}

// RssAnon of a running process in KiB (0 once it is gone).
std::uint64_t anonymous_kib(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);) {
    // The label is 8 characters long; strtoull skips the blanks after it and stops before the
    // unit, so "RssAnon:  1234 kB" gives 1234. A process that has ended but is not yet waited for
    // has no such line and yields 0.
    if (line.starts_with("RssAnon:")) return std::strtoull(line.c_str() + 8, nullptr, 10);
  }
  return 0;
}

// --measure CMD...: runs CMD as a child (fork + exec from this small
// process) and writes its peak resident memory in KiB to `measure_file`;
// with `sample_private` (--measure-private), then the most anonymous memory
// it was seen to hold, read every 100 us while it runs.
int measure_child(char** command, bool sample_private) {
  // The fork gives wait4 a direct child, whose resource usage it reports for that child alone.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The command's standard output is discarded so that it does not mix with the benchmark's; its
    // error output still shows. If the exec fails, the child ends with 127, which makes
    // run_process abort.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execv(command[0], command);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  std::uint64_t private_kib = 0;
  // wait4 with WNOHANG returns 0 while the child runs, and on the call that reaps it fills status
  // and usage. After this loop there is nothing left to wait for, which is why the blocking wait
  // below is kept for the case without sampling.
  while (sample_private && ::wait4(pid, &status, WNOHANG, &usage) == 0) {
    private_kib = std::max(private_kib, anonymous_kib(pid));
    ::usleep(100);
  }
  if (!sample_private) ::wait4(pid, &status, 0, &usage);
  // ru_maxrss is in KiB on Linux. The stream is a temporary, closed at the end of this statement,
  // so the file is complete before this process exits and run_process reads it.
  std::ofstream(measure_file) << usage.ru_maxrss << " " << private_kib << "\n";
  // A command killed by a signal has no exit code and is reported as 1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// The lambdas keep a reference to the subject, so it must stay at its address until the benchmarks
// have run. Registration order is run order, and it takes the subject through three states:
// records alive, then the bytes alone, then just the files on disk.
void register_package(Subject& s) {
  const std::string& l = s.label;
  // With the records alone alive.
  add(
      "deep_copy/" + l, [&s] { need_app(s); },
      [&s] {
        // The copy is also destroyed inside the timed body, as is the result in read.buffer, so
        // the table's ratio of the two compares like with like.
        zp::Application copy = *s.app;
        benchmark::DoNotOptimize(copy.tiles.data());
      });
  add(
      "write.buffer/" + l, [&s] { need_app(s); },
      [&s] {
        std::vector<std::uint8_t> out;
        if (!s.app->write(out)) std::abort();
        benchmark::DoNotOptimize(out.data());
      });
  add(
      "write.file/" + l, [&s] { need_app(s); },
      [&s] {
        if (!s.app->write_file(s.path + ".out")) std::abort();
      });
  add(
      "validate/" + l, [&s] { need_app(s); },
      [&s] {
        if (!s.app->validate()) std::abort();
      });
  add(
      "images/" + l, [&s] { need_app(s); },
      [&s] {
        std::uint64_t total = 0;
        for (const zp::TileImage& tile : s.app->tiles) {
          // One image is alive at a time, so the peak shows the records plus a single image, while
          // total adds up the bytes of them all for scaling the base in the table.
          auto image = s.app->tile_image(tile.physical_tile);
          if (!image) std::abort();
          total += image->size();
          benchmark::DoNotOptimize(image->data());
        }
        s.image_bytes = total;
      });
  // With the package bytes alone alive.
  add(
      "memcpy.warm/" + l,
      [&s] {
        need_bytes(s);
        drop_app(s);
      },
      [&s] {
        // The first of the five runs allocates and zero-fills the target; in the later ones the
        // size already fits and the pages have been touched. The median therefore falls on warm
        // runs.
        s.warm_target.resize(s.bytes.size());
        std::memcpy(s.warm_target.data(), s.bytes.data(), s.bytes.size());
        benchmark::ClobberMemory();
      });
  // Swapping with an empty vector really releases the memory, whereas clear would keep the
  // capacity and count towards the peaks that follow.
  add("memcpy.cold/" + l, [&s] { std::vector<std::uint8_t>().swap(s.warm_target); }, [&s] { cold_memcpy(s.bytes); });
  add(
      "read.buffer/" + l, [] {},
      [&s] {
        auto app = zp::Application::read(s.bytes);
        if (!app) std::abort();
        benchmark::DoNotOptimize(app->tiles.data());
      });
  // With nothing alive but the package file.
  add(
      "read.file/" + l, [&s] { std::vector<std::uint8_t>().swap(s.bytes); },
      [&s] {
        auto app = zp::Application::read_file(s.path);
        if (!app) std::abort();
        benchmark::DoNotOptimize(app->tiles.data());
      });
  // Views map the file without reading it in: the page cache is warm, as
  // after the package was written.
  add(
      "view.open/" + l, [] {},
      [&s] {
        auto view = zp::ApplicationView::open_file(s.path);
        if (!view) std::abort();
        benchmark::DoNotOptimize(view->tiles().size());
      });
  // Registers one run of the tool under "job/label". The job name and the command are copied into
  // the body, since the arguments are gone by the time it runs; run_process gets a fresh copy for
  // each run.
  const auto process = [&s](const std::string& job, std::vector<std::string> command, int repetitions = 5) {
    add(
        job + "/" + s.label, [] {}, [&s, job, command] { peak_of[job + "/" + s.label] = run_process(command); },
        repetitions);
  };
  process("zebpkg.validate", {zebpkg_binary, "validate", s.path});
  process("zebpkg.info", {zebpkg_binary, "info", s.path});
  // Reads the structure alone; the diff compares the package with a grown one.
  const auto private_process = [&s](
                                   const std::string& job, std::vector<std::string> command,
                                   std::function<void()> setup = [] {}) {
    add(
        job + "/" + s.label, std::move(setup),
        [&s, job, command] {
          const std::string name = job + "/" + s.label;
          std::uint64_t private_peak = 0;
          peak_of[name] = run_process(command, &private_peak);
          // Sampling can miss a short spike, so the highest value over the five runs is kept.
          private_of[name] = std::max(private_of[name], private_peak);
        },
        5);
  };
  private_process("zebpkg.sizes", {zebpkg_binary, "sizes", s.path}, [&s] {
    // Makes the package if a benchmark filter left out the ones that would have written it.
    if (!std::filesystem::exists(s.path)) need_bytes(s);
  });
  private_process("zebpkg.sizes_diff", {zebpkg_binary, "sizes", "--diff", s.path, grown_path(s)},
                  [&s] { write_grown_package(s); });
  // The largest tile's image, which a cold copy of its own bytes is set against.
  add(
      "image.size/" + l,
      [&s] {
        auto view = zp::ApplicationView::open_file(s.path);
        if (!view) std::abort();
        for (const zp::TileRef& tile : view->tiles()) {
          // All the work is in the setup and the body is empty: this entry exists to find the
          // tile, not to be timed. Tiles whose image cannot be built are passed over, and on equal
          // sizes the first one stays.
          const auto image = view->tile_image(tile.physical_tile);
          if (image && image->size() > s.one_image_bytes) {
            s.one_image_bytes = image->size();
            s.one_image_tile = tile.physical_tile;
          }
        }
      },
      [] {}, 1);
  add(
      "zebpkg.image/" + l, [] {},
      [&s] {
        peak_of["zebpkg.image/" + s.label] = run_process(
            {zebpkg_binary, "image", s.path, "--tile", std::to_string(s.one_image_tile), "-o", s.path + ".bin"});
      });
  process("zebpkg.convert_json", {zebpkg_binary, "convert", s.path, "-o", s.path + ".json", "--to", "json"}, 3);
  // Reads the JSON that the preceding job wrote, so the two keep this order.
  process("zebpkg.convert_package",
          {zebpkg_binary, "convert", s.path + ".json", "-o", s.path + ".back", "--to", "package"}, 3);
  add(
      "release/" + l,
      [&s] {
        // Removing a file that does not exist is no error, so the repeated setups and jobs that
        // were filtered out do no harm here.
        for (const char* suffix : {"", ".out", ".json", ".bin", ".back", ".grown"})
          std::filesystem::remove(s.path + suffix);
      },
      [] {});
}

// Follows the same path as Subject: the report is built, turned into bytes, then written to a file
// for the tool, with each larger form freed once the next one has been measured.
struct ReportSubject {
  std::unique_ptr<zp::ProfileReport> report;
  std::vector<std::uint8_t> bytes;
  std::string path;
  std::uint64_t size = 0;  // of the framed report
  std::uint64_t trace_bytes = 0;
  std::uint64_t perfetto_bytes = 0;
  std::uint64_t page_bytes = 0;
};

// The order carries the data here too: profile.write fills r.bytes, profile.read drops the report,
// the setup of profile.view.open writes the file, and profile.summary frees the bytes before the
// tool's jobs are measured.
void register_report(ReportSubject& r) {
  const auto need_report = [&r] {
    if (!r.report) r.report = std::make_unique<zp::ProfileReport>(zb::realistic_report(1500, 10000));
  };
  add(
      "profile.write", need_report,
      [&r] {
        std::vector<std::uint8_t> out;
        if (!r.report->write(out)) std::abort();
        // Kept for the copy and read benchmarks that follow; the size also tells print_table that
        // there is a report to show.
        r.bytes = std::move(out);
        r.size = r.bytes.size();
      },
      3);
  add("profile.memcpy.cold", [] {}, [&r] { cold_memcpy(r.bytes); }, 3);
  add(
      "profile.read", [&r] { r.report.reset(); },
      [&r] {
        auto report = zp::ProfileReport::read(r.bytes);
        if (!report) std::abort();
        benchmark::DoNotOptimize(report->tiles.data());
      },
      3);
  // The zebpkg jobs, with nothing alive but the report file.
  add(
      "profile.view.open",
      [&r] {
        // The file is written in the setup, outside the timing, and closed at the end of the
        // statement, so the view opens a complete file.
        std::ofstream(r.path, std::ios::binary)
            .write(reinterpret_cast<const char*>(r.bytes.data()), static_cast<std::streamsize>(r.bytes.size()));
      },
      [&r] {
        auto view = zp::ProfileReportView::open_file(r.path);
        if (!view) std::abort();
        benchmark::DoNotOptimize(view->tiles().size());
      },
      3);
  add(
      "profile.summary", [&r] { std::vector<std::uint8_t>().swap(r.bytes); },
      [&r] {
        peak_of["profile.summary"] = run_process({zebpkg_binary, "profile", "summary", r.path, "--by", "kernel"});
      },
      3);
  add(
      "profile.trace", [] {},
      [&r] {
        peak_of["profile.trace"] =
            run_process({zebpkg_binary, "profile", "trace", r.path, "-o", r.path + ".trace.json"});
        // The table needs the output's size to scale the cold copy that the trace is held against.
        r.trace_bytes = std::filesystem::file_size(r.path + ".trace.json");
      },
      3);
  add(
      "profile.perfetto", [] {},
      [&r] {
        peak_of["profile.perfetto"] =
            run_process({zebpkg_binary, "profile", "trace", r.path, "--format", "perfetto", "-o", r.path + ".pftrace"});
        r.perfetto_bytes = std::filesystem::file_size(r.path + ".pftrace");
      },
      3);
  add(
      "profile.pprof", [] {},
      [&r] {
        peak_of["profile.pprof"] = run_process({zebpkg_binary, "profile", "pprof", r.path, "-o", r.path + ".pb.gz"});
      },
      3);
  add(
      "profile.pprof.all", [] {},
      [&r] {
        peak_of["profile.pprof.all"] =
            run_process({zebpkg_binary, "profile", "pprof", r.path, "--labels", "all", "-o", r.path + ".pb.gz"});
      },
      3);
  add(
      "profile.heatmap", [] {},
      [&r] {
        peak_of["profile.heatmap"] = run_process({zebpkg_binary, "profile", "heatmap", r.path, "-o", r.path + ".png"});
      },
      3);
  add(
      "profile.page", [] {},
      [&r] {
        peak_of["profile.page"] = run_process({zebpkg_binary, "report", r.path, "-o", r.path + ".html"});
        r.page_bytes = std::filesystem::file_size(r.path + ".html");
      },
      3);
  add(
      "profile.barriers", [] {},
      [&r] { peak_of["profile.barriers"] = run_process({zebpkg_binary, "profile", "barriers", r.path}); }, 3);
  add(
      "profile.release",
      [&r] {
        // Both pprof jobs write to the same .pb.gz, so one suffix covers the two of them.
        for (const char* suffix : {"", ".trace.json", ".pftrace", ".pb.gz", ".png", ".html"}) {
          std::filesystem::remove(r.path + suffix);
        }
      },
      [] {});
}

std::string gib(std::uint64_t bytes) { return fmt::format("{:.2f} GiB", static_cast<double>(bytes) / (1 << 30)); }

// Targets are printed as text beside the figures; nothing here compares them or changes the exit
// code. The maps are read with operator[], so a benchmark that was filtered out counts as 0 ms.
void print_table(const std::vector<Subject>& subjects, std::uint64_t report_bytes, const ReportSubject& r) {
  const std::uint64_t trace_bytes = r.trace_bytes;
  fmt::print("\n{:<34} {:>9} {:>9} {:>11} {:>11} {:>9}  {}\n", "operation", "size", "ms", "x cold cpy", "x warm cpy",
             "peak x", "target");
  for (const Subject& s : subjects) {
    const double cold = median_ms["memcpy.cold/" + s.label];
    const double warm = median_ms["memcpy.warm/" + s.label];
    const double package = static_cast<double>(s.package_bytes);
    // Divides one benchmark's time by the two copy times and its peak by the package size. The
    // bases are passed in milliseconds, like the time itself.
    const auto row = [&](const char* label, const std::string& name, const std::string& target, double base_cold,
                         double base_warm) {
      const double ms = median_ms[name];
      const double peak = static_cast<double>(peak_of[name]) / package;
      fmt::print("{:<34} {:>9} {:>9.1f} {:>10.2f}x {:>10.2f}x {:>8.2f}x  {}\n", label, s.label, ms, ms / base_cold,
                 ms / base_warm, peak, target);
    };
    fmt::print("{:<34} {:>9} {:>9.1f}\n", "memcpy (cold: malloc + copy)", s.label, cold);
    fmt::print("{:<34} {:>9} {:>9.1f}\n", "memcpy (warm)", s.label, warm);
    fmt::print("{:<34} {:>9} {:>9.1f} {:>10.2f}x\n", "deep copy of the records", s.label,
               median_ms["deep_copy/" + s.label], median_ms["deep_copy/" + s.label] / cold);
    row("write to a buffer", "write.buffer/" + s.label, "<= 2.0x cold; peak <= 3.05x", cold, warm);
    row("write to a file", "write.file/" + s.label, "", cold, warm);
    const double read_ms = median_ms["read.buffer/" + s.label];
    row("read from a buffer", "read.buffer/" + s.label,
        fmt::format("<= 1.1x deep copy (is {:.2f}x); peak <= 2.05x", read_ms / median_ms["deep_copy/" + s.label]), cold,
        warm);
    row("read from a file", "read.file/" + s.label, "<= 1.5x cold; peak <= 2.05x", cold, warm);
    row("validate", "validate/" + s.label,
        fmt::format("<= 1% of read (is {:.2f}%)", 100 * median_ms["validate/" + s.label] / read_ms), cold, warm);
    // A cold copy of the images' bytes, scaled from the package's.
    const double images_cold = cold * static_cast<double>(s.image_bytes) / static_cast<double>(s.package_bytes);
    // The base is scaled by size: with a cold copy of 100 ms and images that make up 80% of the
    // package, it is 80 ms, and images built in 88 ms show as 1.10x.
    row("all tile images", "images/" + s.label,
        fmt::format("<= 1.2x cold copy of images (is {:.2f}x)", median_ms["images/" + s.label] / images_cold), cold,
        warm);
    const double read_file_ms = median_ms["read.file/" + s.label];
    // An allowance of 64 MiB plus 2% of the package, as a multiple of its size: 0.0625 + 0.02 =
    // 0.0825 for exactly 1 GiB, and 0.25 + 0.02 = 0.27 for 256 MiB.
    const double small_peak = (64.0 * (1 << 20) + 0.02 * package) / package;
    row("open a view of the file", "view.open/" + s.label,
        fmt::format("<= 1% of read from a file (is {:.2f}%); peak <= {:.2f}x",
                    100 * median_ms["view.open/" + s.label] / read_file_ms, small_peak),
        cold, warm);
    row("zebpkg validate (process)", "zebpkg.validate/" + s.label, fmt::format("<= 3%; peak <= {:.2f}x", small_peak),
        cold, warm);
    row("zebpkg info (process)", "zebpkg.info/" + s.label, fmt::format("<= 3%; peak <= {:.2f}x", small_peak), cold,
        warm);
    const auto mib_peak = [&](const std::string& name) {
      return fmt::format("private {:.1f} MiB", static_cast<double>(private_of[name + "/" + s.label]) / (1 << 20));
    };
    row("zebpkg sizes (process)", "zebpkg.sizes/" + s.label,
        fmt::format("<= 5%; a few MiB ({})", mib_peak("zebpkg.sizes")), cold, warm);
    row("zebpkg sizes --diff (process)", "zebpkg.sizes_diff/" + s.label,
        fmt::format("<= 10%; a few MiB ({})", mib_peak("zebpkg.sizes_diff")), cold, warm);
    // With a cold copy of 100 ms and an image of 1% of the package, the base is 1 ms. A job of 4
    // ms then shows as (4 - 1) / 100 = 3% beyond the copy, and as 4.00x its base.
    const double one_image_cold = cold * static_cast<double>(s.one_image_bytes) / package;
    row("zebpkg image --tile N (process)", "zebpkg.image/" + s.label,
        fmt::format("<= 3% + cold copy of the image (is {:.2f}% + {:.2f}x its {:.1f} ms)",
                    100 * (median_ms["zebpkg.image/" + s.label] - one_image_cold) / cold,
                    median_ms["zebpkg.image/" + s.label] / one_image_cold, one_image_cold),
        cold, warm);
    row("zebpkg convert --to json (process)", "zebpkg.convert_json/" + s.label,
        fmt::format("<= 3x; peak <= {:.2f}x", 1.2 + 64.0 * (1 << 20) / package), cold, warm);
    row("zebpkg convert JSON -> package", "zebpkg.convert_package/" + s.label, "<= 6x; peak <= 3x", cold, warm);
  }
  // A package run leaves the report empty and ends here. In a report run the list of subjects is
  // empty instead, so the loop above prints nothing.
  if (report_bytes == 0) return;
  const double cold = median_ms["profile.memcpy.cold"];
  fmt::print("{:<34} {:>9} {:>9.1f} {:>10.2f}x {:>11} {:>9}  1500 tiles x 10000 samples\n", "profile report write",
             gib(report_bytes), median_ms["profile.write"], median_ms["profile.write"] / cold, "", "");
  fmt::print("{:<34} {:>9} {:>9.1f} {:>10.2f}x {:>11} {:>8.2f}x\n", "profile report read", gib(report_bytes),
             median_ms["profile.read"], median_ms["profile.read"] / cold, "",
             static_cast<double>(peak_of["profile.read"]) / static_cast<double>(report_bytes));
  const double report = static_cast<double>(report_bytes);
  // For a report of exactly 1 GiB this gives 1.2 + 0.0625, printed as 1.26x; the fixed 64 MiB
  // weigh more the smaller the report is.
  const double small_peak = 1.2 + 64.0 * (1 << 20) / report;
  const auto job = [&](const char* label, const std::string& name, const std::string& target) {
    fmt::print("{:<34} {:>9} {:>9.1f} {:>10.2f}x {:>11} {:>8.2f}x  {}\n", label, gib(report_bytes), median_ms[name],
               median_ms[name] / cold, "", static_cast<double>(peak_of[name]) / report, target);
  };
  job("profile report view (open)", "profile.view.open", "");
  job("zebpkg profile summary (process)", "profile.summary", fmt::format("<= 1x; peak <= {:.2f}x", small_peak));
  // Held against the bytes that the job writes rather than those it reads: a trace three times the
  // report's size gets three times the cold copy's time as its base.
  const double trace_cold = cold * static_cast<double>(trace_bytes) / report;
  job("zebpkg profile trace (process)", "profile.trace",
      fmt::format("<= 2x cold copy of the {} trace (is {:.2f}x); peak <= {:.2f}x", gib(trace_bytes),
                  median_ms["profile.trace"] / trace_cold, small_peak));
  // Jobs that keep little beside the mapped report: 64 MiB at most.
  const double mapped_peak = 1.0 + 64.0 * (1 << 20) / report;
  // Size and time are both relative to the JSON trace, so profile.trace has to have run as well
  // for these figures to mean something.
  job("zebpkg profile trace --format perfetto", "profile.perfetto",
      fmt::format("{} = {:.0f}% of the JSON (<= 35%); {:.2f}x its time (<= 1x); peak <= {:.2f}x", gib(r.perfetto_bytes),
                  100.0 * static_cast<double>(r.perfetto_bytes) / static_cast<double>(trace_bytes),
                  median_ms["profile.perfetto"] / median_ms["profile.trace"], mapped_peak));
  job("zebpkg profile pprof (process)", "profile.pprof",
      fmt::format("labels tile,kind: <= 1x; peak <= {:.2f}x", mapped_peak));
  job("zebpkg profile pprof --labels all", "profile.pprof.all", fmt::format("<= 2x; peak <= {:.2f}x", mapped_peak));
  job("zebpkg profile heatmap (process)", "profile.heatmap", fmt::format("<= 1x; peak <= {:.2f}x", mapped_peak));
  job("zebpkg report (process)", "profile.page",
      fmt::format("{:.2f} MB page (a few MB); {:.2f}x the heatmap's time (<= 1.5x)",
                  static_cast<double>(r.page_bytes) / 1e6, median_ms["profile.page"] / median_ms["profile.heatmap"]));
  job("zebpkg profile barriers (process)", "profile.barriers",
      fmt::format("<= 1x; peak <= {:.2f}x (1500 tiles x 2500 barriers)", mapped_peak));
}

}  // namespace

int main(int argc, char** argv) {
  // Both sides must arrive at the same file name: the benchmark uses its own process id, and the
  // measuring process it spawns uses its parent's, which is the same number. Runs side by side
  // thus keep separate files.
  measure_file =
      "/tmp/zeb-bench-measure-" +
      std::to_string(argc > 1 && std::string_view(argv[1]).starts_with("--measure") ? ::getppid() : ::getpid());
  // Handled before any other set-up so that the measuring process stays small. argv ends with a
  // null pointer, so its tail can go to execv as it stands.
  if (argc > 2 && std::strcmp(argv[1], "--measure") == 0) return measure_child(argv + 2, false);
  if (argc > 2 && std::strcmp(argv[1], "--measure-private") == 0) return measure_child(argv + 2, true);
  zp::logger()->set_level(spdlog::level::warn);
  // Blocks of 64 KiB and more (every segment's data) come straight from the
  // kernel and go back when freed, as in a fresh process: no operation runs
  // on memory that an earlier one warmed up, and peaks count what is alive.
  ::mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 0);
  zebpkg_binary = ZEBPKG_BINARY;
  self_binary = std::filesystem::canonical("/proc/self/exe").string();
  const auto scratch = std::filesystem::temp_directory_path() / ("zeb-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(scratch);
  // One process per subject keeps each one's memory figures clean:
  //   zeb-bench --package-mib N | --profile-report  [Google Benchmark flags]
  std::vector<Subject> subjects;
  ReportSubject report;
  if (argc > 2 && std::strcmp(argv[1], "--package-mib") == 0) {
    const std::uint64_t mib = std::strtoull(argv[2], nullptr, 10);
    // The element must exist before registration, because the lambdas refer to it; growing the
    // vector later could move it and leave them dangling.
    subjects.resize(1);
    // Whole GiB are named as such: 1024 becomes "1 GiB", while 256 and 1536 stay "256 MiB" and
    // "1536 MiB".
    subjects[0].label = mib % 1024 == 0 ? fmt::format("{} GiB", mib / 1024) : fmt::format("{} MiB", mib);
    subjects[0].segment_bytes = mib << 20;
    subjects[0].path = (scratch / "package.zpkg").string();
    register_package(subjects[0]);
  } else if (argc > 1 && std::strcmp(argv[1], "--profile-report") == 0) {
    report.path = (scratch / "report.zprof").string();
    register_report(report);
  } else {
    fmt::print(stderr, "usage: zeb-bench --package-mib N | --profile-report [benchmark flags]\n");
    return 2;
  }
  // Drops this program's own arguments; the last one dropped lands in argv[0], where the library
  // expects a program name. With "--package-mib 256 --flag", argc goes from 4 to 2 and argv[0] is
  // "256". argc is adjusted first, as both lines test argv[1] before argv moves.
  argc -= std::strcmp(argv[1], "--package-mib") == 0 ? 2 : 1;
  argv += std::strcmp(argv[1], "--package-mib") == 0 ? 2 : 1;

  benchmark::Initialize(&argc, argv);
  CapturingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Read after the run, since the size is set by the body of profile.write.
  const std::uint64_t report_file_bytes = report.size;
  print_table(subjects, report_file_bytes, report);
  std::filesystem::remove_all(scratch);
  benchmark::Shutdown();
  return 0;
}
