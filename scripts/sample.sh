#!/usr/bin/env bash
# Indexes a small made sample folder with the tiny test model, prints the
# counts and searches it. The tiny model has random weights: the run
# exercises the whole road (walk, readers, engine, store, search) but its
# vectors mean nothing. Real vectors need the real model, downloaded by
# `quenzo-helper model`.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUENZO_BUILD:-$top/build}"
helper="$build/bin/quenzo-helper"
maker="$build/bin/make-tiny-models"
files="$build/bin/make-sample-files"
for program in "$helper" "$maker" "$files"; do
  [[ -x "$program" ]] || { echo "sample: $program is not built" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/sample/notes" "$work/sample/trips" "$work/sample/.hidden" "$work/home"
cat > "$work/sample/notes/harbour.txt" <<'TEXT'
The harbour was quiet that morning. The fishing boats rocked gently at their
moorings while the gulls circled over the market stalls by the quay.
TEXT
cat > "$work/sample/trips/beach_day.md" <<'TEXT'
# Beach day
We walked along the dunes to the lighthouse and ate lunch in the shelter of
the old sea wall, watching the tide come in over the sand.
TEXT
printf '<html><body><h1>Recipes</h1><p>Slow-cooked tomato soup with basil and a little cream, served with warm bread.</p></body></html>\n' \
  > "$work/sample/notes/soup.html"
echo "left out: hidden folders are never indexed" > "$work/sample/.hidden/skip.txt"
# A photo, a screenshot, a PDF with text, a Word document and a recording.
"$files" "$work/sample"
printf '{"roots":[{"path":"%s","exclude":[]}]}\n' "$work/sample" > "$work/config.json"

"$maker" "$work/models" > /dev/null
echo "sample: indexing $work/sample with the tiny test model (random weights)"
QUENZO_HOME="$work/home" QUENZO_MODELS="$work/models" \
  "$helper" index --config "$work/config.json" --db "$work/index.db" --detached < /dev/null \
  | tee "$work/events.jsonl" | grep -E '"event":"(crawled|file|failed|finished)"'
if command -v sqlite3 > /dev/null; then
  echo "sample: files by kind and state"
  sqlite3 "$work/index.db" "SELECT kind, state, count(*) FROM files GROUP BY kind, state ORDER BY kind, state"
  echo "sample: kinds indexed: $(sqlite3 "$work/index.db" "SELECT group_concat(kind, ', ') FROM (SELECT DISTINCT kind FROM files WHERE state IN ('done', 'partial') ORDER BY kind)")"
  echo "sample: segments $(sqlite3 "$work/index.db" 'SELECT count(*) FROM segments'), with vectors $(sqlite3 "$work/index.db" 'SELECT count(*) FROM segments WHERE vec IS NOT NULL')"
fi
echo "sample: quenzo-helper search harbour"
QUENZO_HOME="$work/home" QUENZO_MODELS="$work/models" \
  "$helper" search harbour --config "$work/config.json" --db "$work/index.db" < /dev/null
echo "sample: the tiny model has random weights, so only the word match means anything here;"
echo "sample: for real vectors download the real model (quenzo-helper model)."
