#!/usr/bin/python3
"""The program's layers keep to their rooms. Project headers cannot be included upwards (each layer's
library sees only the layers below it); this checks what the build cannot:
- no header includes one of a layer above it (the build sees only the headers its own sources
  include);
- core uses no netCDF and no system interfaces, platform no netCDF;
- what depends on the processor or on the system's extensions is used in platform only;
- refusals are formatted in one place (no hand-written "Stop." elsewhere);
- only the run and the command line write terminal lines.

usage: layers.py DIAGNOSTICS_DIR"""

import os
import re
import sys

LAYERS = ["core", "platform", "input", "grid", "physics", "averaging", "output", "run", "cli"]
NETCDF = {"netcdf.h", "hdf5.h", "libdeflate.h"}
SYSTEM = re.compile(r"^(unistd|fcntl|pthread|signal|sched|dirent|setjmp|malloc|sys/.*)\.h$")
PLATFORM_ONLY = ["__builtin_cpu_supports", "target_clones", "MADV_", "mallopt", "prctl", "sched_getaffinity",
                 "pthread_getattr_default_np", "sigaltstack"]
# The lines of the program that are not refusals: the missing input file, a fatal signal.
STOP_ALLOWED = {("core", "refusal.cpp"), ("cli", "command_line.cpp"), ("cli", "zonal_mean_TSD_htfw_velk4_svar.cpp"),
                ("platform", "process_guard.cpp")}
TERMINAL_ALLOWED = {"core", "run", "cli"}


def sources(layer_dir):
    for name in sorted(os.listdir(layer_dir)):
        if name.endswith((".cpp", ".hpp", ".hpp.in")):
            yield name, open(os.path.join(layer_dir, name), encoding="utf-8").read()


def owners(root):
    """The layer of every project header, by name."""
    owner = {}
    for layer in LAYERS:
        for name in os.listdir(os.path.join(root, layer)):
            if name.endswith((".hpp", ".hpp.in")):
                owner[name.removesuffix(".in")] = layer
    return owner


def main(root):
    problems = []
    owner = owners(root)
    for layer in LAYERS:
        for name, text in sources(os.path.join(root, layer)):
            where = layer + "/" + name
            code = re.sub(r"//[^\n]*", "", text)
            for header in re.findall(r'^\s*#\s*include\s*<([^>]+)>', code, re.M):
                if header in NETCDF and layer in ("core", "platform"):
                    problems.append(f"{where} includes <{header}>: {layer} knows nothing of netCDF")
                if SYSTEM.match(header) and layer == "core":
                    problems.append(f"{where} includes <{header}>: core uses no system interfaces")
            for header in re.findall(r'^\s*#\s*include\s*"([^"]+)"', code, re.M):
                above = owner.get(os.path.basename(header))
                if above is not None and LAYERS.index(above) > LAYERS.index(layer):
                    problems.append(f"{where} includes \"{header}\" of {above}, a layer above {layer}")
            if layer != "platform":
                for word in PLATFORM_ONLY:
                    if word in code:
                        problems.append(f"{where} uses {word}: it belongs in platform")
            if "Stop." in code and (layer, name) not in STOP_ALLOWED:
                problems.append(f"{where} writes \"Stop.\" itself: a refusal says it (refusal.hpp)")
            if re.search(r"\bTerminal\b", code) and layer not in TERMINAL_ALLOWED:
                problems.append(f"{where} uses the terminal: only the run and the command line write lines")
    for p in problems:
        print("layers:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
