#!/usr/bin/env bash
# Builds the libFuzzer targets of the picture readers and the PDF page
# renderer (fuzz/fuzz_load_image.cpp, fuzz/fuzz_pdf_render.cpp) with clang++,
# AddressSanitizer and UndefinedBehaviorSanitizer, writes their seeds with the
# test fixture makers, then runs them side by side, each for a bounded time.
#   scripts/fuzz-images.sh [--seconds N] [--out DIR] [target ...]
# N defaults to 60 per target; DIR (default build-fuzz-images/) keeps the
# objects, each target's corpus and any crash input. Exits 1 on the first
# target that finds a crash, a hang (300 s per input: a picture near the
# 1 GiB decode cap is honest work of a second or two, but under the
# sanitizers on a busy two-core machine it takes minutes; a 144-byte
# animated WebP with a 16 x 9.5 million canvas took 42 s on eight), a single
# allocation above 1100 MB (the decode cap is 1 GiB) or runaway memory.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/fuzz-run.sh
. "$top/scripts/fuzz-run.sh"
fuzz_options "$top/build-fuzz-images" fuzz_load_image fuzz_pdf_render -- "$@"

fuzz_compiler
cd "$top"
modules="libjpeg libpng libwebp libwebpdemux libtiff-4 exiv2 stb libheif poppler-cpp"
cflags=$(pkg-config --cflags $modules)
libs="$(pkg-config --libs $modules) -lgif"
common=(-std=c++20 -O1 -g -fno-omit-frame-pointer -I"$top" $cflags)
sanitize=(-fsanitize=address,undefined -fno-sanitize-recover=undefined)

readers=($(ls core/readers/pictures/*.cpp | grep -v '/ocr\.cpp$') base/pixels.cpp base/bitmap_pixels.cpp
         platform/imaging/fallback_decode.cpp platform/imaging/pdf_render.cpp platform/poppler/poppler_log.cpp)

mkdir -p "$out/obj"
headers_stamp "$out/headers.stamp" base core platform tests/support
plain_cflags="$cflags $(pkg-config --cflags cairo libwebpmux)"
# Compiles one source (sanitized unless told otherwise) when it or any header
# changed; prints the object's path.
compile() {
  local src=$1 plain=${2:-} obj
  obj=$out/obj/$(echo "$src" | tr / _)${plain:+.plain}.o
  if ! up_to_date "$obj" "$src" "$out/headers.stamp"; then
    if [ -n "$plain" ]; then
      "${compile_cxx[@]}" -std=c++20 -O1 -I"$top" $plain_cflags -c "$src" -o "$obj"
    else
      "${compile_cxx[@]}" "${common[@]}" "${sanitize[@]}" -fsanitize=fuzzer-no-link -c "$src" -o "$obj"
    fi
  fi
  echo "$obj"
}

# Sources compile in parallel; a failure stops the script.
pids=()
for src in "${readers[@]}" fuzz/fuzz_load_image.cpp fuzz/fuzz_pdf_render.cpp; do
  compile "$src" >/dev/null &
  pids+=($!)
done
for src in fuzz/seeds_images.cpp tests/support/image_maker.cpp tests/support/image_maker_pages.cpp \
    tests/support/temp_dir.cpp; do
  compile "$src" plain >/dev/null &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done

reader_objects=()
for src in "${readers[@]}"; do reader_objects+=("$(compile "$src")"); done

seed_objects=()
for src in fuzz/seeds_images.cpp tests/support/image_maker.cpp tests/support/image_maker_pages.cpp \
    tests/support/temp_dir.cpp; do
  seed_objects+=("$(compile "$src" plain)")
done
# Linked again only when an object changed.
up_to_date "$out/seeds_images" "${seed_objects[@]}" ||
  "$cxx" "${seed_objects[@]}" $libs $(pkg-config --libs cairo libwebpmux) -o "$out/seeds_images"
mkdir -p "$out/corpus/fuzz_load_image" "$out/corpus/fuzz_pdf_render"
"$out/seeds_images" "$out/corpus/fuzz_load_image" "$out/corpus/fuzz_pdf_render"

# Fontconfig, which Poppler asks for fonts, keeps its caches until exit.
printf 'leak:libfontconfig\n' >"$out/lsan.supp"

pids=()
for target in "${targets[@]}"; do
  case $target in
    fuzz_load_image|fuzz_pdf_render) ;;
    *) echo "unknown fuzz target: $target" >&2; exit 1 ;;
  esac
  target_object=$(compile "fuzz/$target.cpp")
  up_to_date "$out/$target" "$target_object" "${reader_objects[@]}" && continue
  "$cxx" "${sanitize[@]}" -fsanitize=fuzzer "$target_object" "${reader_objects[@]}" \
    $libs -o "$out/$target" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done

# The targets fuzz side by side, each on a processor of its own for its
# whole time (the suite holds two).
started=()
for target in "${targets[@]}"; do
  echo "fuzzing $target for ${seconds}s"
  ASAN_OPTIONS=allocator_may_return_null=1 LSAN_OPTIONS=suppressions="$out/lsan.supp" "$out/$target" -max_total_time="$seconds" -timeout=300 \
      -rss_limit_mb=2560 -malloc_limit_mb=1100 -max_len=262144 -artifact_prefix="$out/$target-" \
      -print_final_stats=1 "$out/corpus/$target" >"$out/$target.log" 2>&1 &
  started+=("$target" $!)
done
wait_fuzzed "$out" "${started[@]}"
