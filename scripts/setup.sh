#!/usr/bin/env bash
# Set-up on a fresh Debian 12 machine: installs every package and pinned
# source the project needs, builds it, and runs the main job on a sample folder.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export GGML_NO_BACKTRACE=1
bash "$top/scripts/install-deps.sh"
bash "$top/scripts/build.sh"
if [[ -x "$top/scripts/sample.sh" ]]; then
  bash "$top/scripts/sample.sh"
fi
