"""cmake --install into a fresh prefix, then the installed program, tools, man page and Python
package run from there alone: no build directory and no source tree on any path."""

import glob
import os
import shutil
import subprocess
import tempfile
import unittest

BUILD = os.environ["ZM_BUILD_DIR"]
PROGRAM = "zonal_mean_TSD_htfw_velk4_svar"
SYSTEM_PATH = "/usr/bin:/bin"


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="zm-install-")
        cls.addClassCleanup(shutil.rmtree, cls.root, True)  # also when the install fails
        cls.prefix = os.path.join(cls.root, "prefix")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix], check=True, capture_output=True)
        cls.bin = os.path.join(cls.prefix, "bin")
        site = glob.glob(os.path.join(cls.prefix, "lib", "python3", "dist-packages"))
        cls.site = site[0] if len(site) == 1 else None

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="run-", dir=self.root)

    def env(self, path=SYSTEM_PATH, **extra):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("ZM_", "ZONAL_MEAN_")) and k not in ("PYTHONPATH",)}
        env.update(PATH=path, HOME=self.root, **extra)
        return env

    def run_ok(self, args, **kw):
        kw.setdefault("env", self.env())
        run = subprocess.run(args, capture_output=True, text=True, cwd=kw.pop("cwd", self.dir), **kw)
        self.assertEqual(run.returncode, 0, "%s\n%s%s" % (args, run.stdout, run.stderr))
        return run

    def sample(self):
        self.run_ok([os.path.join(self.bin, "make_sample_history"), "-q", "--nlon", "16", "--nlat", "12",
                     "--records", "2", "-o", "h.nc"])
        return os.path.join(self.dir, "h.nc")

    def test_prefix_holds_everything(self):
        for rel in (PROGRAM, "make_sample_history", "plot_zonal_mean", "zonal_mean_batch", "submit_zonal_mean",
                    "zonal_mean_array.sbatch"):
            self.assertTrue(os.path.isfile(os.path.join(self.bin, rel)), rel)
        for rel in (PROGRAM, "make_sample_history", "plot_zonal_mean", "zonal_mean_batch", "submit_zonal_mean"):
            self.assertTrue(os.access(os.path.join(self.bin, rel), os.X_OK), rel)
        for rel in ("share/man/man1/%s.1" % PROGRAM, "share/man/man1/plot_zonal_mean.1",
                    "share/man/man1/make_sample_history.1", "share/man/man1/zonal_mean_batch.1",
                    "share/man/man1/submit_zonal_mean.1", "share/zonal_mean/dask_cluster.sbatch",
                    "lib/libstate_velk_mod.so",
                    "include/state_velk_mod/state_velk_mod.h"):
            self.assertTrue(os.path.isfile(os.path.join(self.prefix, rel)), rel)
        self.assertIsNotNone(self.site, "no lib/python3/dist-packages in the prefix")
        self.assertTrue(os.path.isfile(os.path.join(self.site, "zonal_mean", "__init__.py")))
        self.assertFalse(glob.glob(os.path.join(self.prefix, "**", "tests"), recursive=True))

    def test_program_and_man_page(self):
        hist = self.sample()
        version = self.run_ok([os.path.join(self.bin, PROGRAM), "--version"]).stdout
        self.assertTrue(version.startswith(PROGRAM + " "), version)
        prompt = self.run_ok([os.path.join(self.bin, PROGRAM)], input="h.nc\n")
        self.assertIn(" test case", prompt.stdout)
        os.mkdir(os.path.join(self.dir, "out"))
        self.run_ok([PROGRAM, "-o", "out", hist], env=self.env(self.bin + ":" + SYSTEM_PATH))
        with open(os.path.join(self.dir, "TSDsurf_h.nc"), "rb") as a, open(os.path.join(self.dir, "out", "TSDsurf_h.nc"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        man = self.run_ok(["man", "-M", os.path.join(self.prefix, "share", "man"), PROGRAM],
                          env=self.env(MANWIDTH="100", MANPAGER="cat", PAGER="cat"))
        self.assertIn("--estimate", man.stdout.replace("\u2010", "-"))

    def test_tools_find_the_program_beside_themselves(self):
        hist = self.sample()
        batch = self.run_ok([os.path.join(self.bin, "zonal_mean_batch"), "--no-bar", "-w", "work", hist])
        self.assertIn("1 file(s): 1 processed, 0 failed", batch.stdout)
        with open(os.path.join(self.dir, "work", "logs", "h.nc.log")) as f:
            self.assertIn("program " + os.path.join(os.path.realpath(self.bin), PROGRAM), f.read())
        self.run_ok([os.path.join(self.bin, "plot_zonal_mean"), "--output-dir", "pictures",
                     os.path.join("work", "TSDsurf_h.nc")])
        version = self.run_ok([os.path.join(self.bin, PROGRAM), "--version"]).stdout.split()[-1]
        for tool in ("plot_zonal_mean", "make_sample_history"):
            shown = self.run_ok([os.path.join(self.bin, tool), "--version"]).stdout
            self.assertEqual(shown, "%s %s\n" % (tool, version))
        self.assertTrue(glob.glob(os.path.join(self.dir, "pictures", "*.png")))
        self.run_ok([os.path.join(self.bin, "submit_zonal_mean"), "--help"])
        for tool in ("zonal_mean_batch", "submit_zonal_mean"):
            self.assertEqual(self.run_ok([os.path.join(self.bin, tool), "--version"]).stdout, f"{tool} {version}\n")
            man = self.run_ok(["man", "-M", os.path.join(self.prefix, "share", "man"), tool],
                              env=self.env(MANWIDTH="100", MANPAGER="cat", PAGER="cat"))
            self.assertIn("--retry-failed", man.stdout.replace("\u2010", "-"))

    def test_python_package_runs_the_installed_program(self):
        hist = self.sample()
        script = ("import zonal_mean, sys\n"
                  "print(zonal_mean.find_program())\n"
                  "print(zonal_mean.__version__)\n"
                  "ds = zonal_mean.compute(sys.argv[1], output_dir=sys.argv[2])\n"
                  "print(ds.sizes['time'], ds['time'].values[0])\n")
        run = self.run_ok(["/usr/bin/python3", "-c", script, hist, self.dir],
                          env=self.env(PYTHONPATH=self.site, PYTHONDONTWRITEBYTECODE="1"))
        lines = run.stdout.splitlines()
        self.assertEqual(os.path.realpath(lines[0]), os.path.realpath(os.path.join(self.bin, PROGRAM)))
        version = self.run_ok([os.path.join(self.bin, PROGRAM), "--version"]).stdout.split()[-1]
        self.assertEqual(lines[1], version)
        self.assertTrue(lines[2].startswith("2 0001-01-16"), lines[2])


if __name__ == "__main__":
    unittest.main()
