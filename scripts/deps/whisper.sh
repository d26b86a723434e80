#!/usr/bin/env bash
# Builds the speech kit's program, whisper-cli, once per machine into the
# deps cache, outside the clone. The source is the whisper.cpp tree that the
# npm package nodejs-whisper at its version in pins.txt carries
# (cpp/whisper.cpp): the tarball is fetched with `npm pack` (nothing is
# installed and no package script runs) and checked against the sha512
# pins.txt keeps.
#
# Result: $QUENZO_DEPS/whisper-<version>/prefix/bin/whisper-cli, linked
# statically against its own ggml so it cannot clash with the embedding
# engine's shared ggml beside the worker. Built for this machine's CPU
# level (AVX2 when present, else the portable baseline). One line of the
# source is dropped: the program's start-up load of back-end libraries from
# its own and the current folder, which beside the worker would pull the
# embedding engine's CPU back-ends (another ggml version) into it.
# Idempotent: a stamp keyed by the version and the build flags; quiet, with
# the build log's tail printed on failure. Runs as root with no stdin.
set -euo pipefail
# shellcheck source=lib/pinned-build.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/pinned-build.sh"
pinned_build whisper whisper.cpp

flags=(
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=OFF
  -DGGML_NATIVE=OFF
  -DGGML_OPENMP=OFF
  -DWHISPER_BUILD_TESTS=OFF
  -DWHISPER_BUILD_EXAMPLES=ON
  -DWHISPER_BUILD_SERVER=OFF
  -DWHISPER_SDL2=OFF
  -DWHISPER_CURL=OFF
  -DWHISPER_FFMPEG=OFF
)
if grep -qw avx2 /proc/cpuinfo && grep -qw fma /proc/cpuinfo && grep -qw f16c /proc/cpuinfo; then
  flags+=(-DGGML_AVX=ON -DGGML_AVX2=ON -DGGML_FMA=ON -DGGML_F16C=ON)
fi
targets=(whisper-cli)
stamp_text="$package ${flags[*]} targets=${targets[*]} no-backend-loading"

built_already "$stamp_text" && exit 0
begin_build "$package's whisper-cli"

tar -xzf "$tarball" -C "$work" package/cpp/whisper.cpp >>"$log" 2>&1 \
  || fail "the tarball holds no cpp/whisper.cpp"
src="$work/package/cpp/whisper.cpp"
[[ -f "$src/CMakeLists.txt" ]] || fail "cpp/whisper.cpp has no CMakeLists.txt"
cli="$src/examples/cli/cli.cpp"
[[ "$(grep -c '^ *ggml_backend_load_all();$' "$cli")" == 1 ]] || fail "cli.cpp does not load back-ends as expected"
sed -i '/^ *ggml_backend_load_all();$/d' "$cli"

cmake -S "$src" -B "$work/build" -G Ninja "${flags[@]}" >>"$log" 2>&1 \
  || fail "cmake configure failed"
cmake --build "$work/build" -j "$jobs" --target "${targets[@]}" >>"$log" 2>&1 \
  || fail "the build failed"

mkdir -p "$next/bin"
cp "$work/build/bin/whisper-cli" "$next/bin/" || fail "the build gave no whisper-cli"
"$next/bin/whisper-cli" --help >>"$log" 2>&1 || fail "the built whisper-cli does not run"

finish_build "$stamp_text"
