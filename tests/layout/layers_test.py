"""The layers as the README's Layout list gives them: every C++ source lies
in a listed folder (the deepest one that holds it), and each of its
"#include" lines of another listed folder names one that stands above its
own in the list; and the folders of each top-level folder stand together
in the list, so each top-level folder is one layer. Prints every include
that runs down the list, every source in no listed folder and every
folder listed apart from the others of its top-level folder.
Usage: layers_test.py TOP"""
import os
import re
import sys

top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
OUTSIDE = ("build", "tests", "bench", "fuzz", ".git", "app/ui", "cmake", "scripts")


def listed_folders(readme):
    block = readme[readme.index("## Layout"):]
    block = block[block.index("```") + 3:]
    block = block[:block.index("```")]
    return [line.split()[0] for line in block.strip().splitlines() if line.strip()]


def layer_faults(folders):
    """Each top-level folder is one layer: its listed folders stand together."""
    faults, seen, last = [], set(), None
    for f in folders:
        layer = f.split("/")[0]
        if layer != last:
            if layer in seen:
                faults.append(f"{f}: listed after {last}/, apart from the other folders of {layer}/")
            seen.add(layer)
            last = layer
    return faults


def owner(path, folders):
    best = None
    for f in folders:
        if path.startswith(f) and (best is None or len(f) > len(best)):
            best = f
    return best


def main():
    with open(os.path.join(top, "README.md"), encoding="utf-8") as f:
        folders = listed_folders(f.read())
    rank = {f: i for i, f in enumerate(folders)}
    include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
    faults = layer_faults(folders)
    for root, dirs, files in os.walk(top):
        rel_root = os.path.relpath(root, top)
        dirs[:] = [d for d in dirs if os.path.normpath(os.path.join(rel_root, d)) not in OUTSIDE
                   and not d.startswith("build")]
        for name in sorted(files):
            if not name.endswith((".cpp", ".h", ".cc")):
                continue
            path = os.path.normpath(os.path.join(rel_root, name))
            mine = owner(path, folders)
            if mine is None:
                faults.append(f"{path}: in no folder of the README's Layout list")
                continue
            with open(os.path.join(top, path), encoding="utf-8", errors="replace") as f:
                text = f.read()
            for m in include.finditer(text):
                theirs = owner(m.group(1), folders)
                if theirs and theirs != mine and rank[theirs] > rank[mine]:
                    faults.append(f"{path}: includes {m.group(1)}, from {theirs}, which stands below {mine}")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
