"""The man pages of the tools say what their --help says: every option of --help is an entry of
the page's options, and the page is of the version that the tool's --version prints (the
program's)."""

import os
import re
import subprocess
import unittest

from tool_fixture import GENERATOR, PROGRAM, TOOLS

DOCS = os.environ.get("ZM_DOCS", os.path.join(os.path.dirname(TOOLS), "docs"))
# Each tool and how to run it; the batch and Slurm tools are told which program they run.
TOOLS_AND_COMMANDS = [
    ("plot_zonal_mean", [os.path.join(TOOLS, "plot_zonal_mean")]),
    ("make_sample_history", [GENERATOR]),
    ("zonal_mean_batch", [os.path.join(TOOLS, "zonal_mean_batch"), "--program", PROGRAM]),
    ("submit_zonal_mean", [os.path.join(TOOLS, "slurm", "submit_zonal_mean"), "--program", PROGRAM]),
]


def help_options(text):
    """The options of a --help text, one tuple of flags per option (e.g. ('-r', '--record')):
    the lines that start, indented, with a flag, as argparse and the sample writer print them."""
    options = []
    for line in text.splitlines():
        entry = re.match(r"^\s+(-\S.*?)(?:\s{2,}|$)", line)
        if entry:
            flags = tuple(re.findall(r"(?<![\w-])(--?[A-Za-z][\w-]*)", entry.group(1)))
            if flags:
                options.append(flags)
    return options


def rendered(page):
    env = dict(os.environ, MANWIDTH="200")
    text = subprocess.run(["man", "-l", page], capture_output=True, text=True, env=env, check=True).stdout
    return re.sub(r"[\u2010\u2011]", "-", text)


class ManPages(unittest.TestCase):
    def test_every_option_of_help_is_described(self):
        for name, command in TOOLS_AND_COMMANDS:
            with self.subTest(name):
                page = rendered(os.path.join(DOCS, name + ".1"))
                shown = subprocess.run(command + ["--help"], capture_output=True, text=True, check=True).stdout
                options = help_options(shown)
                self.assertGreaterEqual(len(options), 5, f"found only {options} in --help")
                for flags in options:
                    self.assertRegex(page, r"(?m)^\s+" + re.escape(", ".join(flags)) + r"(?![\w-])",
                                     f"option {', '.join(flags)} of --help is not an entry of the page")

    def test_page_is_of_the_programs_version(self):
        version = subprocess.run([PROGRAM, "--version"], capture_output=True, text=True, check=True).stdout.split()[-1]
        for name, command in TOOLS_AND_COMMANDS:
            with self.subTest(name):
                shown = subprocess.run(command + ["--version"], capture_output=True, text=True)
                self.assertEqual((shown.returncode, shown.stdout), (0, f"{name} {version}\n"), shown.stderr)
                self.assertIn("zonal_mean_diagnostics " + version, rendered(os.path.join(DOCS, name + ".1")))


if __name__ == "__main__":
    unittest.main()
