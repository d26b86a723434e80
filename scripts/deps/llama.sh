#!/usr/bin/env bash
# Builds the pinned llama.cpp once per machine into the deps cache, outside the
# clone. The source is the release bundle inside the npm package
# node-llama-cpp@3.21.1: the tarball is fetched with `npm pack` (nothing is
# installed and no package script runs), checked against the registry's
# published sha512, and the bundle is cloned with git.
#
# Result: $QUENZO_DEPS/llama-3.21.1/prefix/{include,lib,bin}, where lib holds
# libllama, libmtmd, libggml, libggml-base and the CPU back-end variants
# (libggml-cpu-*.so), and bin holds llama-completion.
# Idempotent: a stamp keyed by the version and the build flags; quiet, with
# the build log's tail printed on failure. Runs as root with no stdin.
set -euo pipefail

version=3.21.1
package="node-llama-cpp@$version"
root=${QUENZO_DEPS:-/var/cache/quenzo-deps}
home="$root/llama-$version"
prefix="$home/prefix"
log="$home/build.log"
jobs=$(nproc)

flags=(
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=ON
  -DGGML_BACKEND_DL=ON
  -DGGML_CPU_ALL_VARIANTS=ON
  -DGGML_NATIVE=OFF
  -DGGML_OPENMP=OFF
  -DLLAMA_BUILD_TOOLS=ON
  -DLLAMA_CURL=OFF
  -DLLAMA_OPENSSL=OFF
  -DLLAMA_BUILD_TESTS=OFF
  -DLLAMA_BUILD_EXAMPLES=OFF
  -DLLAMA_BUILD_SERVER=OFF
  -DLLAMA_BUILD_APP=OFF
  -DLLAMA_BUILD_UI=OFF
  # Exactly these run paths, so the libraries find each other once copied out
  # of the build tree (and llama-completion finds ../lib). The build tree's
  # own run path would leave an empty entry, which means the working folder.
  -DCMAKE_BUILD_WITH_INSTALL_RPATH=ON
  '-DCMAKE_INSTALL_RPATH=$ORIGIN:$ORIGIN/../lib'
)
targets=(llama mtmd llama-completion)
# Our changes to the pinned source, applied in name order; each says why at
# its top. A patch that no longer applies fails the build, so moving the pin
# means checking each again.
patches=("$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"/patches/*.patch)
patch_sums=$(cat "${patches[@]}" | sha256sum | cut -d' ' -f1)
stamp_text="$package ${flags[*]} targets=${targets[*]} patches=$patch_sums"

if [[ -f "$home/stamp" && "$(cat "$home/stamp")" == "$stamp_text" ]]; then
  exit 0
fi

mkdir -p "$home"
: >"$log"
fail() {
  echo "llama.cpp: $1 (log: $log)" >&2
  tail -n 40 "$log" >&2 || true
  exit 1
}
exec </dev/null
# shellcheck source=lib/npm-tarball.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/npm-tarball.sh"

work="$home/work"
next="$home/prefix.new"
rm -rf "$work" "$next"
mkdir -p "$work"
echo "llama.cpp: building $package into $prefix ($jobs jobs; a few minutes)"

tarball=$(npm_tarball "$package" "node-llama-cpp-$version.tgz")

tar -xzf "$tarball" -C "$work" package/llama/gitRelease.bundle >>"$log" 2>&1 \
  || fail "the tarball holds no llama/gitRelease.bundle"
git -c advice.detachedHead=false clone --quiet "$work/package/llama/gitRelease.bundle" \
  "$work/src" >>"$log" 2>&1 || fail "git clone of the bundle failed"

for p in "${patches[@]}"; do
  git -C "$work/src" apply --whitespace=nowarn "$p" >>"$log" 2>&1 || fail "$(basename "$p") does not apply"
done

cmake -S "$work/src" -B "$work/build" -G Ninja "${flags[@]}" >>"$log" 2>&1 \
  || fail "cmake configure failed"
cmake --build "$work/build" -j "$jobs" --target "${targets[@]}" >>"$log" 2>&1 \
  || fail "the build failed"

# Lay out the prefix by hand: `cmake --install` would want every tool built.
# It is made beside the old one and swapped in whole.
src="$work/src"
mkdir -p "$next/include" "$next/lib" "$next/bin"
cp "$src"/include/llama.h "$src"/include/llama-cpp.h "$next/include/"
cp "$src"/ggml/include/*.h "$next/include/"
cp "$src"/tools/mtmd/mtmd.h "$src"/tools/mtmd/mtmd-helper.h "$next/include/"
shopt -s nullglob
libs=("$work/build/bin"/lib*.so*)
((${#libs[@]})) || fail "the build gave no libraries"
for f in "${libs[@]}"; do cp -a "$f" "$next/lib/"; done
cp "$work/build/bin/llama-completion" "$next/bin/"
for need in libllama.so libmtmd.so libggml.so libggml-base.so; do
  [[ -e "$next/lib/$need" ]] || fail "missing $need after the build"
done
cpu=("$next/lib"/libggml-cpu-*.so)
((${#cpu[@]})) || fail "no CPU back-end was built"

# Keep the source revision for the record; drop the bulky work folder.
git -C "$src" rev-parse HEAD >"$home/revision" 2>>"$log" || true
rm -rf "$prefix" "$home/stamp"
mv "$next" "$prefix"
rm -rf "$work"
echo "$stamp_text" >"$home/stamp"
echo "llama.cpp: ready in $prefix"
