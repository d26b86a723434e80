#!/usr/bin/env bash
# Builds the libFuzzer targets of the document readers (fuzz/*.cpp) with
# clang++ and AddressSanitizer, then runs each for a bounded time, two at a
# time.
#   scripts/fuzz.sh [--seconds N] [--out DIR] [target ...]
# N defaults to 60 per target; DIR (default build-fuzz/) keeps the objects,
# each target's corpus and any crash input. Exits 1 on the first target that
# finds a crash, a hang (10 s per input) or runaway memory.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/fuzz-run.sh
. "$top/scripts/fuzz-run.sh"
fuzz_options "$top/build-fuzz" fuzz_xml fuzz_markup fuzz_decode -- "$@"

fuzz_compiler
common=(-std=c++20 -O1 -g -fno-omit-frame-pointer -I"$top")
sanitize=(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
icu_libs=$(pkg-config --libs icu-uc icu-i18n)

# What each target is built from, besides its own fuzz/<target>.cpp.
sources_of() {
  case $1 in
    fuzz_xml) echo core/readers/documents/xml_events.cpp core/readers/documents/office_xml.cpp base/utf8.cpp core/text/text.cpp ;;
    fuzz_markup) echo core/readers/documents/html_rtf.cpp base/utf8.cpp core/text/text.cpp ;;
    fuzz_decode) echo core/readers/documents/text_decode.cpp base/utf8.cpp ;;
    *) echo "unknown fuzz target: $1" >&2; return 1 ;;
  esac
}

# Small seeds, written fresh so nothing binary is kept in the tree.
seed() {
  local dir=$out/corpus/$1
  mkdir -p "$dir"
  case $1 in
    fuzz_xml)
      printf '%s' '<?xml version="1.0"?><w:document><w:p><w:r><w:t xml:space="preserve">a &amp; b</w:t><w:tab/><w:br/></w:r></w:p></w:document>' >"$dir/seed1"
      printf '%s' '<!DOCTYPE x [<!ENTITY e "v">]><sst><si><t>A</t><rPh><t>p</t></rPh></si><si/></sst><!-- c --><![CDATA[d]]>' >"$dir/seed2"
      printf '%s' '<sheet name="Q&amp;A" t='"'"'s'"'"'/><c t="s"><v> +1 </v></c>&#x1F600;&#233;' >"$dir/seed3" ;;
    fuzz_markup)
      printf '%s' '<p>One</p><script>for(i=0;i<n;i++){}</script>Two &lt;&#xE9;&#+65;&bogus; < 5' >"$dir/seed1"
      printf '%s' '<svg><style>x</style></svg><TD>a</td><br/><!-- c -->' >"$dir/seed2"
      printf '%s' '{\rtf1{\fonttbl{\f0 Arial;}}{\*\generator x;}Hello\par World\u8364?!\'"'"'e9\~\-12 \{\}}' >"$dir/seed3" ;;
    fuzz_decode)
      printf 'H\xe9llo' >"$dir/seed1"
      printf '\xff\xfeh\x00i\x00\x00\xd8' >"$dir/seed2"
      printf '\xef\xbb\xbfok\xe2\x82' >"$dir/seed3" ;;
  esac
}

mkdir -p "$out/obj"
headers_stamp "$out/headers.stamp" "$top/base" "$top/core"
# The object of one source, compiled when it or any header changed.
object_of() { echo "$out/obj/$(echo "$1" | tr / _).o"; }
compile() {
  local src=$1 obj
  obj=$(object_of "$src")
  if ! up_to_date "$obj" "$top/$src" "$out/headers.stamp"; then
    "${compile_cxx[@]}" "${common[@]}" "${sanitize[@]}" -fsanitize=fuzzer-no-link -c "$top/$src" -o "$obj"
  fi
}

# Every source once, side by side; a failure stops the script.
sources=()
for target in "${targets[@]}"; do
  for src in fuzz/$target.cpp $(sources_of "$target"); do
    case " ${sources[*]} " in *" $src "*) ;; *) sources+=("$src") ;; esac
  done
done
pids=()
for src in "${sources[@]}"; do
  compile "$src" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done
for target in "${targets[@]}"; do
  objects=()
  for src in fuzz/$target.cpp $(sources_of "$target"); do objects+=("$(object_of "$src")"); done
  # Linked again only when an object changed.
  up_to_date "$out/$target" "${objects[@]}" ||
    "$cxx" "${sanitize[@]}" -fsanitize=fuzzer "${objects[@]}" $icu_libs -o "$out/$target"
  seed "$target"
done

fuzz() {
  "$out/$1" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 -artifact_prefix="$out/$1-" -print_final_stats=1 \
    "$out/corpus/$1" >"$out/$1.log" 2>&1
}
# Two targets fuzz at a time, each on a processor of its own for its whole
# time (the suite holds two), so the run takes as long as the longer half.
for ((i = 0; i < ${#targets[@]}; i += 2)); do
  started=()
  for target in "${targets[@]:i:2}"; do
    echo "fuzzing $target for ${seconds}s"
    fuzz "$target" &
    started+=("$target" $!)
  done
  wait_fuzzed "$out" "${started[@]}" || exit 1
done
