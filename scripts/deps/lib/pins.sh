# Sourced by the deps scripts: the pin of one name from pins.txt.
# pin NAME sets pin_package, pin_version and pin_integrity.
pin() {
  local file name package version integrity
  file="$(dirname "${BASH_SOURCE[0]}")/../pins.txt"
  while read -r name package version integrity; do
    if [[ "$name" == "$1" ]]; then
      pin_package=$package pin_version=$version pin_integrity=$integrity
      return 0
    fi
  done < <(grep -v '^#' "$file")
  echo "no pin named $1 in $file" >&2
  return 1
}
