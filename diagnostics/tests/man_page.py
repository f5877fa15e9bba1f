#!/usr/bin/python3
"""The man page says what --help says and describes the output the program writes: every option
of --help, every variable and attribute of a sample output, and the program's version.

usage: man_page.py MAN_PAGE PROGRAM GENERATOR"""

import os
import re
import subprocess
import sys
import tempfile


def main(man_page, program, generator):
    env = dict(os.environ, MANWIDTH="200")
    man = subprocess.run(["man", "-l", man_page], capture_output=True, text=True, env=env, check=True).stdout
    man = re.sub(r"[\u2010\u2011]", "-", man)
    problems = []

    help_text = subprocess.run([program, "--help"], capture_output=True, text=True, check=True).stdout
    options = set(re.findall(r"^\s+(-\w), (--[\w-]+)", help_text, re.M))
    options |= {(o,) for o in re.findall(r"^\s+(--[\w-]+)", help_text, re.M)}
    if len(options) < 6:
        problems.append("found only %d options in --help" % len(options))
    for flags in options:
        if not re.search(r"^\s+" + re.escape(", ".join(flags)) + r"\b", man, re.M):
            problems.append("option %s of --help is not described" % ", ".join(flags))

    version = subprocess.run([program, "--version"], capture_output=True, text=True, check=True).stdout.split()[-1]
    if "zonal_mean_diagnostics " + version not in man:
        problems.append("the page is not of version " + version)

    with tempfile.TemporaryDirectory() as work:
        subprocess.run([generator, "-q", "--nlon", "8", "--nlat", "6", "--records", "1", "-d", work], check=True)
        subprocess.run([program, "-o", work, os.path.join(work, "sample_60lev.nc")], check=True,
                       capture_output=True)
        header = subprocess.run(["ncdump", "-h", os.path.join(work, "TSDsurf_sample_60lev.nc")],
                                capture_output=True, text=True, check=True).stdout
    variables = re.findall(r"^\t(?:float|double) (\w+)\(", header, re.M)
    attributes = set(re.findall(r"^\t\t\w+:(\w+) =", header, re.M)) | set(re.findall(r"^\t\t:(\w+) =", header, re.M))
    if len(variables) != 31:
        problems.append("the sample output has %d variables" % len(variables))
    for name in variables + sorted(attributes):
        if not re.search(r"\b" + re.escape(name) + r"\b", man):
            problems.append("output variable or attribute %s is not described" % name)

    for p in problems:
        print("man page:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
