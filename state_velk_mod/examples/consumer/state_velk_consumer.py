#!/usr/bin/python3
"""A Python program using an installed state_velk_mod (its State and its SI functions), checked
against published check values."""
import sys

import numpy as np

import state_velk_mod
from state_velk_mod import si

# Level 2 lies within 1e-5 bar of 200 bar.
ZT = [0.0, 197653.46875]
CASES = [  # choice, level, T, S (model unit), rho, drhodt, drhods
    ("mwjf", 2, 25.0, 0.035, 1.03165423, -0.000329283785, 0.74459151),
    ("jmcd", 2, 25.0, 0.035, 1.03165213, -0.000329787708, 0.74442086),
    ("mwjf", 1, 0.0, 0.035, 1.02810532, None, None),
    ("jmcd", 1, 0.0, 0.035, 1.02810633, None, None),
]

failures = []
for choice, kk, t, s, rho, dt, ds in CASES:
    eos = state_velk_mod.State(choice, ZT)
    r, rt, rs = eos.density(np.full((2, 3), t), np.full((2, 3), s), kk)
    print(f"{choice} level {kk}: rho = {r[0, 0]:.9f} g/cm^3")
    ok = r.shape == (2, 3) and r.dtype == np.float64 and np.all(np.abs(r - rho) <= 5e-9)
    if dt is not None:
        ok = ok and np.all(np.abs(rt - dt) <= 2e-12) and np.all(np.abs(rs - ds) <= 5e-9)
    if not ok:
        failures.append(f"{choice} level {kk}")
# The SI functions: practical salinity, degC, dbar, kg m-3.
for choice, rho in (("mwjf", 1031.65423), ("jmcd", 1031.65213)):
    r = si.rho(np.full((2, 3), 35.0), 25.0, 2000.0, formulation=choice)
    print(f"{choice} SI: rho = {r[0, 0]:.6f} kg m-3")
    if r.shape != (2, 3) or not np.all(np.abs(r - rho) <= 5e-6):
        failures.append(f"{choice} SI")
try:
    state_velk_mod.State("unesco", ZT)
    failures.append("unknown choice accepted")
except state_velk_mod.StateVelkError as e:
    print("refused as expected:", e)

for f in failures:
    print("FAILED:", f, file=sys.stderr)
sys.exit(1 if failures else 0)
