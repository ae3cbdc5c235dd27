#!/usr/bin/env bash
# Builds the service runner (pg_tunnel_runner) of the engine as it was at a
# pinned commit, for the old-against-new interop test. The tree comes from
# this repository's own history (git archive); the build is engine-only and
# kept in a cache folder shared by every build tree of the machine, so it is
# made once per commit. Several callers at once wait on one lock.
#
#   pinned-engine.sh REPO COMMIT CACHE
#
# Ends with CACHE/COMMIT/pg_tunnel_runner in place, or fails.
set -euo pipefail
repo=$1 commit=$2 cache=$3
out="$cache/$commit"
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
if [[ -x "$out/pg_tunnel_runner" && -f "$out/done" ]]; then
  echo "pinned engine $commit: already built"
  exit 0
fi
rm -rf "$out"
mkdir -p "$out/src"
git -C "$repo" archive "$commit" | tar -x -C "$out/src"
cmake -S "$out/src" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DENGINE_ONLY=ON \
  -DBUILD_BENCHMARKS=OFF >"$out/configure.log" 2>&1 || { tail -30 "$out/configure.log"; exit 1; }
jobs=$(nproc)
cmake --build "$out/build" -j"$jobs" --target pg_tunnel_runner >"$out/build.log" 2>&1 || {
  tail -30 "$out/build.log"
  exit 1
}
cp "$out/build/tests/pg_tunnel_runner" "$out/pg_tunnel_runner"
# The sources and objects are not needed once the program is there.
rm -rf "$out/src" "$out/build"
touch "$out/done"
echo "pinned engine $commit: built"
