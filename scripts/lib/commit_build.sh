# zebpkg as another commit built it, for comparing versions (scripts/bench
# --report-jobs). Source it after common.sh; do not run it.

# Prints the full hash of a commit given by any name git knows (a hash, a
# branch, HEAD~3); stops with a message when there is none.
zeb_commit_hash() {
  git -C "$ZEB_ROOT" rev-parse --verify --quiet "$1^{commit}" || {
    echo "error: '$1' names no commit of this repository" >&2
    exit 2
  }
}

# The commit before the profile analyses became a library (zeb::profile):
# the first parent of the commit that, along the first parents, added
# include/zeb/profile/ (its merge into main, or the commit itself on a branch).
zeb_commit_before_profile_library() {
  local adding
  adding="$(git -C "$ZEB_ROOT" log --first-parent --diff-filter=A --format=%H -- include/zeb/profile | tail -n 1)"
  if [ -z "$adding" ]; then
    echo "error: no commit adds include/zeb/profile/ here; name the base commit" >&2
    exit 2
  fi
  zeb_commit_hash "$adding^1"
}

# Builds zebpkg of COMMIT (a full hash) with the bench preset, as this tree's
# is built, from a copy of the commit's files in build/bench-base/COMMIT/: outside
# the tracked tree, and without a worktree registered in the repository. Kept
# there, so that a second run with the same commit builds nothing. Objects
# come through this tree's ccache where the sources are the same. Sets
# ZEB_COMMIT_ZEBPKG to the binary's path (not printed: the build is a timed
# stage, which a command substitution's subshell would not keep).
zeb_build_commit_zebpkg() {
  local commit="$1"
  local dir="$ZEB_ROOT/build/bench-base/$commit"
  local binary="$dir/src/build/bench/tools/zebpkg/zebpkg"
  if [ ! -e "$dir/built" ]; then
    rm -rf "$dir"
    mkdir -p "$dir/src"
    git -C "$ZEB_ROOT" archive "$commit" | tar -x -C "$dir/src"
    zeb_timed "${commit:0:7}: build zebpkg" bash -c '
      cd "$1/src"
      export CCACHE_BASEDIR="$1/src"
      cmake --preset bench -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
      cmake --build --preset bench -j "$2" --target zebpkg' _ "$dir" "$ZEB_JOBS"
    touch "$dir/built"
  fi
  ZEB_COMMIT_ZEBPKG="$binary"
}
