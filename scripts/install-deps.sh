#!/usr/bin/env bash
# Installs every Debian package of scripts/debian-packages.txt that is missing,
# then builds the pinned third-party sources into the cache folder outside the
# clone. Idempotent and quiet when everything is already there; runs as root
# (or through sudo) with no standard input.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$here/debian-packages.txt" | tr -d ' \t')
missing=()
for p in "${wanted[@]}"; do
  # npm and nodejs may come from the machine's own Node.js rather than Debian.
  case "$p" in
    nodejs) command -v node >/dev/null 2>&1 && continue ;;
    npm) command -v npm >/dev/null 2>&1 && continue ;;
  esac
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_=""
  [[ $(id -u) -eq 0 ]] || sudo_="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_ apt-get update -qq </dev/null
  $sudo_ apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

# Third-party sources built once per machine (each script keys its own cache).
for s in "$here"/deps/*.sh; do
  [[ -e "$s" ]] || continue
  bash "$s"
done
