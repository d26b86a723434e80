"""Installs the build into a temporary prefix and checks what a desktop
expects of an installed program. Usage: install_test.py CMAKE BUILD MAKE_TINY_MODELS"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

CMAKE = BUILD = MAKE_MODELS = None
SIDES = (16, 24, 32, 48, 64, 128, 256, 512)


def elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.TemporaryDirectory()
        cls.prefix = os.path.join(cls.top.name, "prefix")
        subprocess.run([CMAKE, "--install", BUILD, "--prefix", cls.prefix], check=True,
                       stdout=subprocess.DEVNULL, timeout=300)
        cls.lib = os.path.join(cls.prefix, "lib", "quenzo")

    @classmethod
    def tearDownClass(cls):
        cls.top.cleanup()

    def test_layout(self):
        for name in ("quenzo", "quenzo-helper", "whisper-cli", "llama-completion"):
            path = os.path.join(self.lib, name)
            self.assertTrue(os.access(path, os.X_OK), name)
        # The readers and the face runtime, opened by the worker at their first use.
        for name in ("libquenzo-readers.so", "libquenzo-faces.so"):
            self.assertTrue(elf(os.path.join(self.lib, name)), name)
        backends = [n for n in os.listdir(self.lib) if n.startswith("libggml-cpu-")]
        self.assertIn("libggml-cpu-x64.so", backends)
        self.assertNotIn("libggml-cpu-sapphirerapids.so", backends)
        link = os.path.join(self.prefix, "bin", "quenzo")
        self.assertTrue(os.path.islink(link))
        self.assertEqual(os.path.realpath(link), os.path.realpath(os.path.join(self.lib, "quenzo")))

    def test_every_program_and_library_finds_its_libraries(self):
        for name in sorted(os.listdir(self.lib)):
            path = os.path.join(self.lib, name)
            if os.path.islink(path) or not elf(path):
                continue
            out = subprocess.run(["ldd", path], capture_output=True, text=True, timeout=60).stdout
            self.assertNotIn("not found", out, name)
            # Nothing reaches back into the build or the build's dependency cache.
            self.assertNotIn(BUILD, out, name)
            self.assertNotIn("quenzo-deps", out, name)

    def test_desktop_entry_and_metainfo_validate(self):
        share = os.path.join(self.prefix, "share")
        entry = os.path.join(share, "applications", "app.quenzo.search.desktop")
        subprocess.run(["desktop-file-validate", entry], check=True, timeout=60)
        subprocess.run(["appstreamcli", "validate", "--no-net",
                        os.path.join(share, "metainfo", "app.quenzo.search.metainfo.xml")],
                       check=True, stdout=subprocess.DEVNULL, timeout=120)
        with open(entry) as f:
            text = f.read()
        for line in ("Exec=quenzo\n", "Icon=app.quenzo.search\n", "Categories=Utility;\n",
                     "StartupWMClass=Quenzo\n"):
            self.assertIn(line, text)

    def test_icons_in_every_size(self):
        icons = os.path.join(self.prefix, "share", "icons", "hicolor")
        for side in SIDES:
            with open(os.path.join(icons, f"{side}x{side}", "apps", "app.quenzo.search.png"), "rb") as f:
                head = f.read(24)
            self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual(struct.unpack(">II", head[16:24]), (side, side))
        self.assertTrue(os.path.exists(os.path.join(icons, "scalable", "apps", "app.quenzo.search.svg")))

    def test_installed_worker_loads_its_engine(self):
        home, models = os.path.join(self.top.name, "home"), os.path.join(self.top.name, "models")
        subprocess.run([MAKE_MODELS, models], check=True, timeout=120)
        env = dict(os.environ, QUENZO_HOME=home, QUENZO_MODELS=models)
        env.pop("QUENZO_BACKENDS", None)
        out = subprocess.run([os.path.join(self.lib, "quenzo-helper"), "speed"], env=env, cwd=self.top.name,
                             capture_output=True, text=True, timeout=300)
        self.assertEqual(out.returncode, 0, out.stderr)
        last = json.loads(out.stdout.strip().splitlines()[-1])
        self.assertEqual(last["event"], "finished")
        self.assertEqual(last["speed"]["device"], "cpu")

    def test_installed_worker_opens_its_readers_module(self):
        # An 8 x 8 grey BMP, read through the readers module beside the worker.
        side, row = 8, 8 * 3
        picture = os.path.join(self.top.name, "grey.bmp")
        with open(picture, "wb") as f:
            f.write(b"BM" + struct.pack("<IHHI", 54 + row * side, 0, 0, 54))
            f.write(struct.pack("<IiiHHIIiiII", 40, side, side, 1, 24, 0, row * side, 2835, 2835, 0, 0))
            f.write(b"\x80" * (row * side))
        env = dict(os.environ, QUENZO_HOME=os.path.join(self.top.name, "home"))
        out = subprocess.run([os.path.join(self.lib, "quenzo-helper"), "ocr", picture], env=env,
                             cwd=self.top.name, capture_output=True, text=True, timeout=120)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        lines = [json.loads(line) for line in out.stdout.strip().splitlines()]
        self.assertIn("languages", lines[0])
        self.assertEqual(len(lines), 2, out.stdout)
        self.assertNotIn("error", lines[1])


if __name__ == "__main__":
    CMAKE, BUILD, MAKE_MODELS = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main(verbosity=2)
