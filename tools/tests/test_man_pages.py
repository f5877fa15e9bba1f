"""The man pages of the batch and Slurm tools say what their --help says, and are of the version
that --version prints (the program's)."""

import os
import re
import subprocess
import unittest

from tool_fixture import PROGRAM, TOOLS

DOCS = os.path.join(os.path.dirname(TOOLS), "docs")
TOOLS_AND_PAGES = {
    "zonal_mean_batch": os.path.join(TOOLS, "zonal_mean_batch"),
    "submit_zonal_mean": os.path.join(TOOLS, "slurm", "submit_zonal_mean"),
}


def options_of(help_text):
    """The options --help lists: "-x, --long" and "--long" at the start of a line."""
    options = set(re.findall(r"^\s+(-\w), (--[\w-]+)", help_text, re.M))
    options |= {(o,) for o in re.findall(r"^\s+(--[\w-]+)", help_text, re.M)}
    return options


class ManPages(unittest.TestCase):
    def test_every_option_of_help_is_described_and_the_version_is_the_programs(self):
        version = subprocess.run([PROGRAM, "--version"], capture_output=True, text=True,
                                 check=True).stdout.split()[-1]
        for tool, path in TOOLS_AND_PAGES.items():
            with self.subTest(tool):
                page = os.path.join(DOCS, tool + ".1")
                man = subprocess.run(["man", "-l", page], capture_output=True, text=True, check=True,
                                     env=dict(os.environ, MANWIDTH="200")).stdout
                man = re.sub(r"[\u2010\u2011]", "-", man)
                help_text = subprocess.run([path, "--help"], capture_output=True, text=True, check=True).stdout
                options = options_of(help_text)
                self.assertGreaterEqual(len(options), 10, help_text)
                missing = [", ".join(flags) for flags in sorted(options)
                           if not re.search(r"^\s+" + re.escape(", ".join(flags)) + r"\b", man, re.M)]
                self.assertEqual(missing, [], f"options of {tool} --help that its man page does not describe")
                shown = subprocess.run([path, "--program", PROGRAM, "--version"], capture_output=True, text=True)
                self.assertEqual((shown.returncode, shown.stdout), (0, f"{tool} {version}\n"), shown.stderr)
                self.assertIn(f"zonal_mean_diagnostics {version}", man)


if __name__ == "__main__":
    unittest.main()
