#!/usr/bin/env bash
# Fetches the page's fonts from their pinned npm packages with `npm pack`
# (no package script runs), checks each tarball's sha512 against the value
# pinned here, and copies only the WOFF2 subsets the styles use (Latin,
# Latin Extended, Vietnamese) and each licence into app/ui/fonts/. The
# result is committed; run this only to change a version.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out="$top/app/ui/fonts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# package@version, sha512 integrity, files to keep (globs inside files/).
packages=(
  "@fontsource/playpen-sans@5.3.0|sha512-94O9WdgAmvFpAjsPOgg5JZII4clcNeeMqQdNZh7Jz40rmcNv05jzwxyuw25IRjTb4o2aMV7eXjXC8GTFo/+s8Q==|playpen-sans-{latin,latin-ext,vietnamese}-{400,600,700}-normal.woff2|playpen-sans"
  "@fontsource-variable/geist@5.3.1|sha512-s87HOQJ5W0CjbcUleorSPFCZHs/P8i/a3Pl/OWU6U0LAKJAY01HuwVe2JRshu0agZCQnuf8SYDZDp0RuBWN38w==|geist-{latin,latin-ext,vietnamese}-wght-normal.woff2|geist"
  "@fontsource-variable/geist-mono@5.3.1|sha512-v56FPkAweNYp/9XlfU2pTs+8nDAKDuP8VGyXty/95BDJjEuGftAY7sWQ58C7iQF2MXM4rL2zGlpzPDIEGJWebw==|geist-mono-{latin,latin-ext,vietnamese}-wght-normal.woff2|geist-mono"
)

mkdir -p "$out"
for entry in "${packages[@]}"; do
  IFS='|' read -r package integrity pattern name <<<"$entry"
  tarball=$(cd "$work" && npm pack "$package" --ignore-scripts --silent </dev/null | tail -n 1)
  actual="sha512-$(openssl dgst -sha512 -binary "$work/$tarball" | base64 -w0)"
  if [[ "$actual" != "$integrity" ]]; then
    echo "fonts: $package does not match its pinned integrity (got $actual)" >&2
    exit 1
  fi
  dir="$work/${tarball%.tgz}"
  mkdir -p "$dir"
  tar -xzf "$work/$tarball" -C "$dir"
  # shellcheck disable=SC2086
  for f in $(eval echo "$pattern"); do
    cp "$dir/package/files/$f" "$out/$f"
  done
  cp "$dir/package/LICENSE" "$out/$name-LICENSE.txt"
  echo "fonts: $package"
done
