"""The network the suite runs in (scripts/test.sh): inside its namespace only
loopback is there, so a lookup of an outside name fails at once, and the
worker's own update check, pointed at the real site, fails without reaching
it. Where the runner could make no namespace it says why, and this says so
too."""
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HELPER = sys.argv.pop(1)
NETWORK = os.environ.get("QUENZO_TEST_NETWORK", "")


def interfaces():
    # /proc/net/dev is this process's namespace's (/sys/class/net is the
    # one sysfs was mounted in).
    with open("/proc/net/dev") as f:
        return sorted(line.split(":")[0].strip() for line in f.readlines()[2:])


class Sealed(unittest.TestCase):
    def setUp(self):
        if NETWORK != "sealed":
            # Not a fault of the code under test: the runner said why.
            print(f"network not sealed: {NETWORK or 'not run through scripts/test.sh'}", file=sys.stderr)
            self.skipTest("not sealed")
        # Nothing below may send a packet unless loopback is all there is.
        self.assertEqual(interfaces(), ["lo"])

    def test_outside_names_are_not_found(self):
        for name in ("quenzo.app", "huggingface.co", "example.com"):
            started = time.monotonic()
            with self.assertRaises(OSError, msg=name):
                socket.getaddrinfo(name, 443)
            self.assertLess(time.monotonic() - started, 5, name)

    def test_loopback_still_answers(self):
        with socket.socket() as server:
            server.bind(("127.0.0.1", 0))
            server.listen()
            with socket.create_connection(server.getsockname(), timeout=5):
                pass

    def test_the_worker_cannot_reach_the_real_site(self):
        with tempfile.TemporaryDirectory() as home:
            env = dict(os.environ, QUENZO_HOME=home, QUENZO_MODELS=os.path.join(home, "models"))
            env.pop("QUENZO_SITE", None)
            env.pop("QUENZO_HUB", None)
            request = json.dumps({"id": 1, "op": "update_check"}) + "\n"
            done = subprocess.run([HELPER, "serve"], input=request, capture_output=True, text=True, env=env, timeout=60)
            replies = [json.loads(line) for line in done.stdout.splitlines() if line.strip()]
            reply = next(r for r in replies if r.get("id") == 1)
            self.assertFalse(reply["ok"])
            self.assertRegex(reply["error"], "resolve|reach|connect", reply["error"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
