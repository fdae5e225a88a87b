# Shared by the project's scripts: Debian packages the build needs, and
# configure/build helpers. Source it; do not run it.

ZEB_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
ZEB_JOBS="${ZEB_JOBS:-$(nproc)}"

# What building the library, zebpkg, the Python module and the self-check
# needs: scripts/selfcheck installs these alone.
ZEB_BUILD_PACKAGES=(
  g++ make cmake pkg-config
  capnproto libcapnp-dev
  libspdlog-dev libfmt-dev
  # The self-check program's check runner, and the test suite's.
  libgtest-dev
  libcli11-dev nlohmann-json3-dev
  # The Python module.
  pybind11-dev python3-dev python3-numpy
  # gzip (zlib's streams; libdeflate's whole members, compressed side by
  # side); profile heatmap's and info --memory-map's drawing (PNG and SVG,
  # PNGs compressed with zlib) and the fonts of their text.
  zlib1g-dev libdeflate-dev libcairo2-dev fonts-dejavu-core
  # The release and package builds compile the same sources with the same
  # flags: the second takes the first's objects (see zeb_build).
  ccache
)

# What the tests, the benchmarks and the other builds drive besides: scripts/test
# (and the other scripts) install these too.
ZEB_TEST_PACKAGES=(
  libbenchmark-dev
  # The second compiler, libFuzzer and the coverage tools; the formatter
  # whose layout scripts/test checks.
  clang-19 libclang-rt-19-dev libfuzzer-19-dev llvm-19 clang-format-19
  # The Python tests.
  python3-pytest
  # The Python guide's pandas examples, which the tests run; the fleet layer's
  # engine (a local cluster of worker processes in the tests).
  python3-pandas python3-dask python3-distributed
  # The Python package's type stubs (stubgen) and their checks (mypy, stubtest).
  mypy
  # scripts/package: the Debian packages' dependencies (dpkg-shlibdeps, file)
  # and their checker.
  dpkg-dev file lintian
  # The man pages, built from the commands' help, and the tests of them and
  # of the bash, fish and zsh completions.
  help2man man-db bash-completion fish zsh
  # The API reference of the public headers, built from their comments.
  doxygen
  # Runs the Python handle tests under valgrind.
  valgrind
  # Checks zebpkg's JSON documents against its JSON Schema.
  python3-jsonschema
  # The real readers profile pprof's tests drive: go tool pprof, and protoc
  # with the format's own definition.
  golang-go golang-github-google-pprof-dev protobuf-compiler
  # zebpkg report's pages, tested in headless Chromium driven by Selenium.
  chromium chromium-driver python3-selenium
)

# Installs whatever is missing of ZEB_BUILD_PACKAGES, and with "test" (the
# default) of ZEB_TEST_PACKAGES too: with apt-get as root, otherwise prints
# the exact command and stops.
zeb_install_dependencies() {
  local wanted=("${ZEB_BUILD_PACKAGES[@]}")
  [ "${1:-test}" = build ] || wanted+=("${ZEB_TEST_PACKAGES[@]}")
  local missing=()
  local package
  for package in "${wanted[@]}"; do
    if [ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null)" != "install ok installed" ]; then
      missing+=("$package")
    fi
  done
  [ "${#missing[@]}" -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages; install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Configures one preset (a timed stage: see zeb_timed). The release and
# package presets compile through ccache, whose cache lives in build/ccache
# of this tree alone (a fresh clone starts with none): with paths taken
# relative to the tree, the package build finds every object the release
# build made.
export CCACHE_DIR="$ZEB_ROOT/build/ccache" CCACHE_BASEDIR="$ZEB_ROOT"
zeb_configure() {
  local preset="$1"
  shift
  case "$preset" in
    release | package) set -- -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache "$@" ;;
  esac
  zeb_timed "$preset: configure" bash -c 'cd "$1" && shift && cmake "$@" >/dev/null' _ "$ZEB_ROOT" --preset "$preset" "$@"
}

# Configures and builds one preset, each step a timed stage.
zeb_build() {
  local preset="$1"
  shift
  zeb_configure "$preset" "$@"
  zeb_timed "$preset: build" bash -c 'cd "$1" && cmake --build --preset "$2" -j "$3"' _ "$ZEB_ROOT" "$preset" "$ZEB_JOBS"
}

# Runs a command as a named stage and keeps how long it took, for
# zeb_print_stages; the command's exit status is returned.
ZEB_STAGES=()
zeb_timed() {
  local name="$1"
  shift
  local start=$SECONDS status=0
  # In a subshell of its own with -e on: under `||` bash would ignore -e
  # inside the command, and a failing step in the middle would go unnoticed.
  set +e
  (
    set -e
    "$@"
  )
  status=$?
  set -e
  ZEB_STAGES+=("$(printf '%-32s %4d:%02d%s' "$name" $(((SECONDS - start) / 60)) $(((SECONDS - start) % 60)) \
    "$([ "$status" -eq 0 ] || echo "  (failed: $status)")")")
  return "$status"
}

# Prints every stage timed so far and the whole script's time: where the
# time went, also after a failure (call it from an EXIT trap).
zeb_print_stages() {
  [ "${#ZEB_STAGES[@]}" -gt 0 ] || return 0
  echo "== time by stage (minutes:seconds)"
  printf '%s\n' "${ZEB_STAGES[@]}"
  printf '%-32s %4d:%02d\n' "all" $((SECONDS / 60)) $((SECONDS % 60))
}
