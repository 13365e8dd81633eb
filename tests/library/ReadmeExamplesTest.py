#!/usr/bin/env python3
"""Runs one of the README's examples from the README's own text, as a reader
would from the project's root, and checks what it made.

  ReadmeExamplesTest.py dlopen_c|python|host_lines <build dir> <README.md> <C compiler> [<preload>]

  dlopen_c    the C block that loads the library with dlopen: its archive
              must pass unzip -t
  python      the ctypes block, after the dlopen C block that makes its
              archive: it must list the paths of the archive's entries, and
              they must exist
  host_lines  each line that runs build/tools/orvuzip-host, in order: each
              must print True, and what it names must pass the same checks

The examples run in a fresh directory that stands for the project's root,
with "build" linked to the build directory and the README's /tmp/demo moved
beside it (and not made beforehand, as on a fresh machine), so that runs at
the same time do not meet. <preload> is what a host
that is not instrumented must load first to load an instrumented library.
"""
import ast
import collections
import os
import re
import shlex
import subprocess
import sys
import tempfile
import zipfile

DEMO = "/tmp/demo"


def fail(message):
    sys.exit("README example: " + message)


def fenced_block(readme, language, marker):
    """The one fenced block of the language whose text holds marker."""
    blocks = re.findall(r"^```%s\n(.*?)^```" % language, readme, re.S | re.M)
    found = [b for b in blocks if marker in b]
    if len(found) != 1:
        fail("%d %s blocks with %r in the README, not one" % (len(found), language, marker))
    return found[0]


def host_lines(readme):
    """The indented lines that run the host program."""
    lines = [l.strip() for l in readme.splitlines() if l.startswith("    build/tools/orvuzip-host ")]
    if not lines:
        fail("no build/tools/orvuzip-host line in the README")
    return lines


def unescaped(value):
    return value.replace("&lim%", ";").replace("&eq%", "=")


def param_value(params, name):
    """The value of an item of a parameter string, names compared without case."""
    for item in params.split(";"):
        key, _, value = item.partition("=")
        if key.lower() == name.lower():
            return unescaped(value)
    fail("no %s in %r" % (name, params))


def entry_names(archive):
    with zipfile.ZipFile(archive) as z:
        return [os.path.basename(i.filename) for i in z.infolist() if not i.is_dir()]


def check_archive(archive):
    """An archive with at least one entry that Info-ZIP's unzip finds sound."""
    test = subprocess.run(["unzip", "-tq", archive], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if test.returncode != 0:
        fail("unzip -t %s: %s" % (archive, test.stdout))
    if not entry_names(archive):
        fail("no entry in " + archive)


def check_extracted(archive, paths):
    """One existing file for each entry of the archive, named after it."""
    listed = collections.Counter(os.path.basename(p) for p in paths)
    entries = collections.Counter(entry_names(archive))
    if listed != entries:
        fail("%s: listed but no entry %r, entries not listed %r" %
             (archive, sorted(listed - entries), sorted(entries - listed)))
    missing = [p for p in paths if not os.path.isfile(p)]
    if missing:
        fail("listed but not extracted: %r" % missing)


class Project:
    def __init__(self, work, build, preload):
        self.root = os.path.join(work, "root")
        self.demo = os.path.join(work, "demo")
        os.mkdir(self.root)
        os.symlink(os.path.abspath(build), os.path.join(self.root, "build"))
        self.preload = preload

    def moved(self, text):
        return text.replace(DEMO, self.demo)

    def run(self, command, what, **env):
        """Runs a command in the project's root; its standard output."""
        environment = dict(os.environ, **env)
        done = subprocess.run(command, cwd=self.root, env=environment, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, encoding="utf-8", errors="surrogateescape")
        sys.stderr.write(done.stderr)
        if done.returncode != 0:
            fail("%s exited with %d:\n%s" % (what, done.returncode, done.stdout))
        return done.stdout

    def host_env(self, leaks=True):
        """What a plain host needs to load the library of this build."""
        if not self.preload:
            return {}
        env = {"LD_PRELOAD": self.preload}
        if not leaks:
            env["ASAN_OPTIONS"] = "detect_leaks=0"
        return env


def run_dlopen_c(project, readme, cc):
    """Builds and runs the dlopen C host; the archive it made."""
    source = os.path.join(project.root, "host.c")
    with open(source, "w") as f:
        f.write(project.moved(fenced_block(readme, "c", "dlopen(")))
    host = os.path.join(project.root, "host")
    project.run([cc, "-std=c11", "-Wall", "-Werror", "-o", host, source, "-ldl"], "the C compiler")
    out = project.run([host], "the dlopen C host", **project.host_env()).split("\n", 1)
    if out[0] != "True":
        fail("the dlopen C host printed %r" % out)
    archive = param_value(out[1].rstrip("\n"), "TargetFile")
    check_archive(archive)
    return archive


def run_python(project, readme, cc):
    archive = run_dlopen_c(project, readme, cc)
    script = os.path.join(project.root, "example.py")
    with open(script, "w") as f:
        f.write(project.moved(fenced_block(readme, "python", "ctypes.CDLL(")))
    # The interpreter's own allocations are not the library's leaks.
    out = project.run([sys.executable, script], "the Python example", **project.host_env(leaks=False))
    try:
        paths = ast.literal_eval(out)
    except (SyntaxError, ValueError):
        fail("the Python example printed %r, not a list of paths" % out)
    if not isinstance(paths, list):
        fail("the Python example printed %r, not a list of paths" % out)
    check_extracted(archive, paths)


def run_host_lines(project, readme):
    for line in host_lines(readme):
        function = shlex.split(line)[1]
        shown = project.run(["sh", "-c", project.moved(line)], line).split("\n", 1)
        if shown[0] != function + ": True":
            fail("%s printed %r" % (line, shown))
        params = shown[1].rstrip("\n")
        if function == "Compress":
            check_archive(param_value(params, "TargetFile"))
        else:
            paths = param_value(params, "TargetFiles").splitlines()
            check_extracted(param_value(params, "SourceFile"), paths)


if __name__ == "__main__":
    example, build, readme_path, cc = sys.argv[1:5]
    preload = sys.argv[5] if len(sys.argv) > 5 else ""
    with open(readme_path) as f:
        readme = f.read()
    with tempfile.TemporaryDirectory() as work:
        project = Project(work, build, preload)
        if example == "dlopen_c":
            run_dlopen_c(project, readme, cc)
        elif example == "python":
            run_python(project, readme, cc)
        elif example == "host_lines":
            run_host_lines(project, readme)
        else:
            fail("no example " + example)
