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
cat <<TEXT

Quenzo is built. Start the desktop program with:

  $top/build/bin/quenzo

(or install it with \`cmake --install $top/build --prefix ~/.local\` and start
\`quenzo\` from the desktop's menu). The first start opens the main window on
the set-up: the embedding model (a short speed check then runs unseen) and
the folders to index. Quenzo then sits in the tray; Ctrl+Shift+Space (on
X11) opens the search panel. \`quenzo --search "words"\`, \`--toggle\`, \`--settings\` and
\`--hidden\` reach the running program.
TEXT
