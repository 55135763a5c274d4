#!/usr/bin/env python3
"""Checks what users receive: the installed tree, the man pages, the .deb and the Windows zip.

  check_package.py install --cmake CMAKE --build-dir DIR --prefix DIR  COMMON
  check_package.py man --mandoc MANDOC [--groff GROFF] PAGE...
  check_package.py deb --cpack CPACK --build-dir DIR --out DIR  COMMON
  check_package.py zip --cpack CPACK --build-dir DIR --out DIR  COMMON
  check_package.py readme README EXAMPLES_DIR

COMMON: --version X.Y.Z --programs a,b,c --sample analog08.bin --reference BUILT_BLOCKDUMP
        [--runner EMULATOR] [--libdir lib]

Each installed or packed program is run, and its output compared with the build tree's own
program on the same input: a package whose programs do not run, or run differently, fails. The
installed README and documents must have every link resolve where they are installed.
`readme` checks that each C++ and CMake block of the README is a whole file of examples/, so
what the README shows is what the tests build.
"""
import argparse
import fnmatch
import glob
import gzip
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

FAILURES = []
SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def fail(message):
    FAILURES.append(message)
    print(f"FAIL: {message}")


def run_quiet(command, what, **kwargs):
    """Runs a tool whose output matters only when it fails."""
    proc = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if proc.returncode != 0:
        sys.stdout.write(proc.stdout + proc.stderr)
        raise SystemExit(f"FAIL: {what} exited with {proc.returncode}")
    return proc.stdout


def runner_prefix(args):
    return [args.runner] if args.runner else []


def dump_in_scratch(args, exe):
    """Runs a blockdump in a folder holding only the sample, as the user would."""
    with tempfile.TemporaryDirectory() as scratch:
        shutil.copy(args.sample, os.path.join(scratch, "analog08.bin"))
        proc = subprocess.run(runner_prefix(args) + [os.path.abspath(exe)], cwd=scratch,
                              capture_output=True, timeout=60, env=dict(os.environ, TZ="UTC0"))
    return proc.returncode, proc.stdout


def check_dump(args, exe, where):
    if not os.access(exe, os.X_OK):
        fail(f"{where}: {exe} is missing or not executable")
        return
    want = dump_in_scratch(args, args.reference)
    got = dump_in_scratch(args, exe)
    if want[0] != 0 or b"block 3 " not in want[1]:
        fail(f"the build's own blockdump did not dump the sample (status {want[0]})")
    elif got != want:
        fail(f"{where}: blockdump gave status {got[0]} and {len(got[1])} bytes, the build's "
             f"own gave status {want[0]} and {len(want[1])} bytes")
    else:
        print(f"ok: {where}: blockdump dumps the sample as the build's own does "
              f"({len(got[1])} bytes)")


def check_programs(args, bindir, where, suffix=""):
    """Runs each installed program once, where it can run without a device."""
    check_dump(args, os.path.join(bindir, "blockdump" + suffix), where)
    if "blockgen" in args.programs:
        with tempfile.TemporaryDirectory() as scratch:
            out = os.path.join(scratch, "gen.bin")
            subprocess.run(runner_prefix(args) + [os.path.join(bindir, "blockgen" + suffix), out,
                                                  "--blocks", "4", "--count", "12"],
                           capture_output=True, timeout=60)
            with open(args.sample, "rb") as f:
                sample = f.read()
            if not os.path.exists(out) or open(out, "rb").read() != sample:
                fail(f"{where}: blockgen does not write the sample again")
            else:
                print(f"ok: {where}: blockgen writes the sample again")
    for program, argv, pattern in (("serial_monitor", ["--help"], r"^usage: serial_monitor"),
                                   ("blocktool", ["--version"],
                                    r"^blocktool " + re.escape(args.version) + r"\s*$"),
                                   ("blocktool", ["view", "--help"],
                                    r"^Usage: blocktool view "),
                                   ("blockgen", ["--version"],
                                    r"^blockgen " + re.escape(args.version) + r"\s*$")):
        if program not in args.programs or (argv[0] == "view" and not args.view):
            continue
        proc = subprocess.run(runner_prefix(args) + [os.path.join(bindir, program + suffix)] +
                              argv, capture_output=True, text=True, timeout=60)
        if proc.returncode != 0 or not re.search(pattern, proc.stdout, re.M):
            fail(f"{where}: {program} {' '.join(argv)} gave status {proc.returncode}, "
                 f"output {proc.stdout!r}, standard error {proc.stderr[-500:]!r}")
        else:
            print(f"ok: {where}: {program} {' '.join(argv)}")


def expected_files(args, man_suffix, exe_suffix="", source_install=False):
    """The paths, relative to the prefix, that must be there."""
    lib = args.libdir
    files = {f"bin/{p}{exe_suffix}" for p in args.programs}
    if source_install:
        files |= {MANIFEST, UNINSTALL}  # the removal of a source install
    if man_suffix is not None:
        files |= {f"share/man/man1/{p}.1{man_suffix}" for p in args.programs}
        doc = "share/doc/blockdump"
        files |= {f"{doc}/{d}" for d in ("copyright", "README.md", "CHANGELOG.md")}
        # The README's links and examples: docs/ as in the sources, the sample recording, the
        # link's example program.
        files |= {f"{doc}/docs/{d}" for d in os.listdir(os.path.join(SOURCE, "docs"))}
        files.add(f"{doc}/examples/analog08.bin")
        files |= {f"{doc}/examples/hello_port/{d}"
                  for d in os.listdir(os.path.join(SOURCE, "examples", "hello_port"))}
        if man_suffix == ".gz":
            files.add("share/doc/blockdump/changelog.gz")  # Debian's form, for the package
    files |= {"include/blockdump/SerialPort.h", "include/blockdump/CommTypes.h",
              "include/blockdump/SerialPortList.h",
              f"{lib}/libblockdump-serial.a", f"{lib}/pkgconfig/blockdump-serial.pc",
              f"{lib}/cmake/blockdump/blockdumpConfig.cmake",
              f"{lib}/cmake/blockdump/blockdumpConfigVersion.cmake",
              f"{lib}/cmake/blockdump/blockdumpTargets.cmake"}
    if args.python_soabi:
        modules = os.path.join(os.path.dirname(__file__), "..", "..", "python", "blockdump")
        package = "lib/python3/dist-packages/blockdump"
        files |= {f"{package}/{m}" for m in os.listdir(modules) if m.endswith(".py")}
        files.add(f"{package}/_core.{args.python_soabi}.so")
    return files


def check_python(args, root, where):
    """The package imports from the tree alone and reads the sample."""
    if not args.python:
        return
    code = ("import json, sys, blockdump, blockdump.dask\n"
            "rec = blockdump.Recording(sys.argv[1])\n"
            "print(json.dumps([blockdump.__file__, rec.info()['blocks']]))")
    env = dict(os.environ, PYTHONPATH=os.path.join(root, "lib", "python3", "dist-packages"),
               PYTHONDONTWRITEBYTECODE="1")
    out = run_quiet([args.python, "-c", code, args.sample], "import blockdump", env=env)
    where_from, blocks = json.loads(out)
    if not os.path.abspath(where_from).startswith(os.path.abspath(root) + os.sep):
        fail(f"{where}: blockdump imported from {where_from}, not from the tree")
    elif blocks != os.path.getsize(args.sample) // 512:
        fail(f"{where}: blockdump reads {blocks} blocks in the sample")
    else:
        print(f"ok: {where}: import blockdump reads the sample")


def check_tree(args, root, want, where, pc_prefix):
    """want must all be there; anything else must be a header or a per-build target file."""
    found = set()
    for dirpath, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/"))
    missing = sorted(want - found)
    extra = sorted(f for f in found - want
                   if not re.fullmatch(r"include/blockdump/\w+\.h", f) and
                   not re.fullmatch(re.escape(args.libdir) +
                                    r"/cmake/blockdump/blockdumpTargets-\w+\.cmake", f))
    for f in missing:
        fail(f"{where}: {f} missing")
    for f in extra:
        fail(f"{where}: {f} not expected")
    if not missing and not extra:
        print(f"ok: {where}: the {len(found)} files expected")
    # Every header a public header includes must be installed beside it.
    incdir = os.path.join(root, "include", "blockdump")
    for header in sorted(os.listdir(incdir)) if os.path.isdir(incdir) else []:
        text = open(os.path.join(incdir, header), encoding="utf-8").read()
        for included in re.findall(r'^\s*#\s*include\s+"([^"]+)"', text, re.M):
            if not os.path.exists(os.path.join(incdir, included)):
                fail(f"{where}: include/blockdump/{header} includes {included}, not installed")
    # The version is the project's in both package descriptions.
    lib = os.path.join(root, args.libdir)
    for path, pattern in ((f"{lib}/pkgconfig/blockdump-serial.pc", r"^Version: (\S+)$"),
                          (f"{lib}/cmake/blockdump/blockdumpConfigVersion.cmake",
                           r'^set\(PACKAGE_VERSION "([^"]+)"\)')):
        if os.path.exists(path):
            m = re.search(pattern, open(path, encoding="utf-8").read(), re.M)
            if not m or m.group(1) != args.version:
                fail(f"{where}: {os.path.basename(path)} gives version "
                     f"{m.group(1) if m else 'none'}, not {args.version}")
    # pkg-config must find the tree where it is: /usr for the .deb, the given prefix for an
    # install, the .pc's own place for an unpacked zip.
    pc = f"{lib}/pkgconfig/blockdump-serial.pc"
    if os.path.exists(pc):
        m = re.search(r"^prefix=(.*)$", open(pc, encoding="utf-8").read(), re.M)
        if not m or m.group(1) != pc_prefix:
            fail(f"{where}: blockdump-serial.pc has prefix {m.group(1) if m else 'none'}, "
                 f"not {pc_prefix}")
    return found


def fenced(text):
    """The lines of a Markdown text, each with whether it is inside a fenced code block."""
    inside = False
    for line in text.splitlines():
        if line.startswith("```"):
            inside = not inside
            yield line, True
        else:
            yield line, inside


def anchors(text):
    """The anchors a Markdown renderer gives the headings: GitHub's rule."""
    seen = {}
    result = set()
    for line, code in fenced(text):
        m = re.match(r"#{1,6}\s+(.*?)\s*#*\s*$", line)
        if code or not m:
            continue
        slug = re.sub(r"[^\w\- ]", "", m.group(1).lower()).replace(" ", "-")
        n = seen.get(slug, 0)
        seen[slug] = n + 1
        result.add(slug if n == 0 else f"{slug}-{n}")
    return result


def check_links(docdir, where):
    """Every relative link of every Markdown file under docdir points at an installed file, and
    an anchor at a heading of it."""
    count = 0
    before = len(FAILURES)
    for dirpath, _, names in os.walk(docdir):
        for name in sorted(n for n in names if n.endswith(".md")):
            path = os.path.join(dirpath, name)
            text = open(path, encoding="utf-8").read()
            shown = os.path.relpath(path, docdir)
            prose = "\n".join(line for line, code in fenced(text) if not code)
            for target in re.findall(r"\]\(([^)\s]+)\)", prose):
                if re.match(r"[a-z]+:", target):
                    continue  # a web address or mailto: not a file of the package
                file_part, _, anchor = target.partition("#")
                linked = os.path.normpath(os.path.join(dirpath, file_part)) if file_part else path
                count += 1
                if not os.path.isfile(linked):
                    fail(f"{where}: {shown} links to {target}, which is not installed")
                elif anchor and linked.endswith(".md") and anchor not in anchors(
                        open(linked, encoding="utf-8").read()):
                    fail(f"{where}: {shown} links to {target}, a heading that is not there")
    if count == 0:
        fail(f"{where}: no links found under {docdir}")
    elif len(FAILURES) == before:
        print(f"ok: {where}: {count} links of the README and the documents resolve")


def cmd_readme(args):
    text = open(args.readme, encoding="utf-8").read()
    examples = {}
    for dirpath, _, names in os.walk(args.examples):
        for name in names:
            path = os.path.join(dirpath, name)
            examples[open(path, encoding="utf-8", errors="replace").read()] = path
    blocks = re.findall(r"^```(cpp|cmake)\n(.*?)^```$", text, re.M | re.S)
    if not blocks:
        fail("the README has no C++ or CMake block")
    for language, body in blocks:
        first = body.splitlines()[0] if body else ""
        if body in examples:
            print(f"ok: the README's {language} block is "
                  f"{os.path.relpath(examples[body], os.path.dirname(args.readme))}")
        else:
            fail(f"the README's {language} block starting {first!r} is no file of examples/")
    check_readme_install(text)


def check_readme_install(text):
    """The README says how the .deb is made before it installs it, and removes a source install
    only through the manifest that install wrote, never through the build folder's, which
    every later install or cpack there rewrites."""
    lines = text.splitlines()
    commands = [(n, line) for n, (line, code) in enumerate(fenced(text)) if code]
    first_install = next((n for n, line in commands if re.search(r"apt install \./", line)),
                         None)
    first_cpack = next((n for n, line in commands if re.search(r"\bcpack\b", line)), None)
    if first_install is None or first_cpack is None:
        fail("the README shows no .deb install (apt install ./...deb) or no cpack")
    elif first_install < first_cpack:
        fail(f"the README installs a .deb (line {first_install + 1}) before it says how one is "
             f"made (cpack, line {first_cpack + 1})")
    else:
        print(f"ok: the README makes the .deb (line {first_cpack + 1}) before it installs it "
              f"(line {first_install + 1})")
    removals = [n + 1 for n, line in enumerate(lines)
                if "install_manifest.txt" in line and re.search(r"\brm\b", line)]
    if removals:
        fail(f"the README removes files listed in a build folder's install_manifest.txt, which "
             f"cpack rewrites with the package's list (lines {removals})")
    if not re.search(r"share/blockdump/uninstall\b", text):
        fail("the README does not name share/blockdump/uninstall, the removal of a source "
             "install")


MANIFEST = "share/blockdump/install-manifest.txt"
UNINSTALL = "share/blockdump/uninstall"


def readme_file_list():
    """The README's list of the files a source install puts under its prefix: (folder, name
    pattern) pairs, a line each folder followed by its names."""
    text = open(os.path.join(SOURCE, "README.md"), encoding="utf-8").read()
    m = re.search(r"^Files a source install puts under its prefix.*?^```(?:text)?\n(.*?)^```", text,
                  re.M | re.S)
    if not m:
        fail("the README has no list of the files a source install puts under its prefix")
        return []
    patterns = []
    for line in m.group(1).splitlines():
        folder, *names = line.split()
        if not folder.endswith("/") or not names:
            fail(f"the README's list of installed files: {line!r} is not a folder and its names")
        patterns += [(folder, name) for name in names]
    return patterns


def check_readme_file_list(args, found):
    """Every file of the installed tree is on the README's list, every entry of the list is
    installed (the Python package's where it is built)."""
    patterns = readme_file_list()
    before = len(FAILURES)
    for f in sorted(found):
        if not any(fnmatch.fnmatchcase(f, folder + name) for folder, name in patterns):
            fail(f"installed tree: {f} is not on the README's list of installed files")
    for folder, name in patterns:
        if "/python3/" in folder and not args.python_soabi:
            continue
        if not any(fnmatch.fnmatchcase(f, folder + name) for f in found):
            fail(f"the README's list of installed files names {folder}{name}, not installed")
    if patterns and len(FAILURES) == before:
        print(f"ok: the README lists the {len(found)} installed files")


def check_manifest(args, prefix, found):
    """The install's own manifest lists exactly what it installed, under its prefix."""
    path = os.path.join(prefix, MANIFEST)
    if not os.path.isfile(path):
        fail(f"installed tree: no {MANIFEST}")
        return
    lines = open(path, encoding="utf-8").read().splitlines()
    prefix = os.path.abspath(prefix)
    listed = {line for line in lines if not line.startswith("#")}
    want = {os.path.join(prefix, f) for f in found}
    if lines[:1] != [f"# prefix {prefix}"]:
        fail(f"{MANIFEST} starts {lines[:1]}, not the prefix {prefix}")
    elif listed != want:
        fail(f"{MANIFEST} lists {sorted(listed - want)} not installed and leaves out "
             f"{sorted(want - listed)}")
    else:
        print(f"ok: {MANIFEST} lists the {len(listed)} installed files")


def cmd_install(args):
    shutil.rmtree(args.prefix, ignore_errors=True)
    run_quiet([args.cmake, "--install", args.build_dir, "--prefix", args.prefix],
              "cmake --install")
    found = check_tree(args, args.prefix, expected_files(args, "", source_install=True),
                       "installed tree", os.path.abspath(args.prefix))
    check_readme_file_list(args, found)
    check_manifest(args, args.prefix, found)
    check_programs(args, os.path.join(args.prefix, "bin"), "installed tree")
    check_links(os.path.join(args.prefix, "share", "doc", "blockdump"), "installed tree")
    check_python(args, args.prefix, "installed tree")


def tree_files(root):
    """Every file and symbolic link under root, relative to it."""
    found = set()
    for dirpath, dirs, names in os.walk(root):
        for name in names + [d for d in dirs if os.path.islink(os.path.join(dirpath, d))]:
            found.add(os.path.relpath(os.path.join(dirpath, name), root))
    return found


def cmd_remove(args):
    """A source install is removed by the script it installed, exactly: after a cpack in the
    same build folder, after Python wrote its byte code there, and never when a package owns a
    file on its list."""
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    # A stand-in for dpkg-query that says a Debian package owns the files named in OWNED.
    fake = os.path.join(args.out, "fake-dpkg")
    os.makedirs(fake)
    with open(os.path.join(fake, "dpkg-query"), "w") as f:
        f.write('#!/bin/sh\n[ "$1" = -S ] || exit 2\n'
                'grep -qxF -- "$2" "$OWNED" || { echo "dpkg-query: no path found" >&2; exit 1; }\n'
                'echo "somepackage: $2"\n')
    os.chmod(os.path.join(fake, "dpkg-query"), 0o755)
    cases = [
        # (name, files a package owns, relative to the prefix; the uninstall's status)
        ("plain", [], 0),
        ("owned", ["bin/blocktool"], 1),
    ]
    prefixes = {}
    for name, _, _ in cases:
        prefixes[name] = os.path.abspath(os.path.join(args.out, name, "prefix"))
        run_quiet([args.cmake, "--install", args.build_dir, "--prefix", prefixes[name]],
                  "cmake --install")
        if args.python:
            # Python writes the byte code of what it imports beside the modules, as on most
            # machines, whatever this environment says.
            env = dict(os.environ, PYTHONPATH=os.path.join(prefixes[name], "lib", "python3",
                                                           "dist-packages"))
            env.pop("PYTHONDONTWRITEBYTECODE", None)
            run_quiet([args.python, "-c", "import blockdump, blockdump.dask"], "import blockdump",
                      env=env)
            if not glob.glob(os.path.join(prefixes[name], "lib", "python3", "dist-packages",
                                          "blockdump", "__pycache__", "*.pyc")):
                fail(f"uninstall ({name}): import blockdump wrote no byte code to remove")
    # cpack installs into its own staging folder and rewrites the build folder's
    # install_manifest.txt with the package's list; the source installs' removal must not care.
    deb = os.path.join(args.out, "deb")
    run_quiet([args.cpack, "-G", "DEB", "--config",
               os.path.join(args.build_dir, "CPackConfig.cmake"), "-B", deb], "cpack -G DEB")
    for name, owned, status in cases:
        prefix = prefixes[name]
        before = tree_files(prefix)
        owned_list = os.path.join(args.out, name, "owned")
        with open(owned_list, "w") as f:
            f.writelines(os.path.join(prefix, o) + "\n" for o in owned)
        env = dict(os.environ, OWNED=owned_list)
        if not os.access(os.path.join(prefix, UNINSTALL), os.X_OK):
            fail(f"the install put no {UNINSTALL} under its prefix")
            continue
        if owned:
            env["PATH"] = fake + os.pathsep + env["PATH"]
        else:
            # The dry run names as many files as the removal takes.
            dry = subprocess.run([os.path.join(prefix, UNINSTALL), "--dry-run"],
                                 capture_output=True, text=True, env=env, timeout=120)
            if dry.returncode != 0 or f"would remove {len(before)} files" not in dry.stdout \
                    or tree_files(prefix) != before:
                fail(f"uninstall ({name}) --dry-run: status {dry.returncode}, says "
                     f"{dry.stdout.strip().splitlines()[-1:]} of {len(before)} files")
        proc = subprocess.run([os.path.join(prefix, UNINSTALL)], capture_output=True, text=True,
                              env=env, timeout=120)
        after = tree_files(prefix)
        where = f"uninstall ({name})"
        if proc.returncode != status:
            fail(f"{where}: status {proc.returncode}, not {status}: {proc.stderr.strip()}")
        elif status == 0:
            left = sorted(after)
            ours = sorted(os.path.relpath(d, prefix) for d, _, _ in os.walk(prefix)
                          if "blockdump" in os.path.relpath(d, prefix).split(os.sep))
            if left or ours:
                fail(f"{where}: left {left} and the folders {ours}")
            elif f"removed {len(before)} files" not in proc.stdout:
                fail(f"{where}: says {proc.stdout.strip()!r}, not that it removed "
                     f"{len(before)} files")
            else:
                print(f"ok: {where}: removed the {len(before)} files and blockdump's folders, "
                      f"nothing left under the prefix")
        else:
            if after != before:
                fail(f"{where}: removed {sorted(before - after)} though a package owns "
                     f"{owned}")
            elif not all(os.path.join(prefix, o) in proc.stderr for o in owned) or \
                    "somepackage" not in proc.stderr:
                fail(f"{where}: does not name the owned files and their package: "
                     f"{proc.stderr.strip()!r}")
            else:
                print(f"ok: {where}: refused, removed nothing: {proc.stderr.splitlines()[0]}")


def cmd_libraries(args):
    """Where the pip build (BLOCKDUMP_PROGRAMS=OFF, as pyproject.toml sets it) takes each C
    library from, on a copy of the sources without build/, as a fresh clone is: build/deps,
    a CMake package, the package's stand-in; and with none of them, one stop before anything
    is compiled, naming the sdist. The programs' build goes on without KissFFT."""
    source = os.path.abspath(args.source)
    shutil.rmtree(args.out, ignore_errors=True)
    tree = os.path.join(args.out, "tree")
    shutil.copytree(source, tree, symlinks=True,
                    ignore=lambda d, names: [n for n in names if os.path.samefile(d, source) and
                                             n in ("build", "node_modules", ".git")])
    deps = os.path.join(args.kissfft)
    # KissFFT as a CMake package: its own build, in double precision, installed in a prefix.
    kissfft_prefix = os.path.join(args.out, "kissfft-prefix")
    run_quiet([args.cmake, "-S", deps, "-B", os.path.join(args.out, "kissfft-build"), "-G",
               "Ninja", "-DKISSFFT_DATATYPE=double", "-DKISSFFT_TEST=OFF", "-DKISSFFT_TOOLS=OFF",
               "-DKISSFFT_PKGCONFIG=OFF", f"-DCMAKE_INSTALL_PREFIX={kissfft_prefix}"],
              "configuring KissFFT")
    run_quiet([args.cmake, "--build", os.path.join(args.out, "kissfft-build"), "--target",
               "install", "--parallel", "4"], "building KissFFT")
    pip = ["-DSKBUILD=2", "-DBLOCKDUMP_PROGRAMS=OFF", "-DBLOCKDUMP_PYTHON=ON",
           f"-DPython3_EXECUTABLE={args.python}"]
    stop = "the Python package's build needs kissfft for the spectrum's FFT"
    cases = [
        # (name, build/deps/kissfft there, options, the configure's status, what it must say,
        #  the FFT the wheel names or None)
        ("stand-in", False, pip, 0,
         "no kissfft found: the pip build's stand-in blockdump_numpy_fft serves it",
         "numpy.fft.rfft"),
        ("build/deps", True, pip, 0, "kissfft from " + os.path.join(tree, "build", "deps",
                                                                       "kissfft"), "KissFFT"),
        ("CMake package", False, pip + [f"-DCMAKE_PREFIX_PATH={kissfft_prefix}"], 0,
         "kissfft from the CMake package kissfft in " + kissfft_prefix, "KissFFT"),
        ("build/deps before the package", True,
         pip + [f"-DCMAKE_PREFIX_PATH={kissfft_prefix}"], 0, "kissfft from " + tree, "KissFFT"),
        ("nothing", False, pip + ["-DBLOCKDUMP_PIP_STAND_INS=OFF"], 1, stop, None),
        ("programs without KissFFT", False, ["-DBLOCKDUMP_VIEW=OFF"], 0,
         "the spectrum answers that it is missing", None),
    ]
    for name, with_deps, options, status, said, fft in cases:
        where = f"libraries ({name})"
        target = os.path.join(tree, "build", "deps", "kissfft")
        shutil.rmtree(os.path.join(tree, "build"), ignore_errors=True)
        if with_deps:
            shutil.copytree(deps, target, symlinks=True)
        build = os.path.join(args.out, "build-" + re.sub(r"\W+", "-", name))
        proc = subprocess.run([args.cmake, "-S", tree, "-B", build, "-G", "Ninja",
                               "-DCMAKE_BUILD_TYPE=Release", "-DBLOCKDUMP_DEVELOPER_MODE=OFF",
                               *options], capture_output=True, text=True, timeout=300)
        out = re.sub(r"\s+", " ", proc.stdout + proc.stderr)
        errors = out.count("CMake Error")
        if (proc.returncode != 0) != (status != 0) or said not in out:
            fail(f"{where}: configure exited {proc.returncode}, without {said!r}: {out[-900:]!r}")
            continue
        if status != 0:
            # One message, naming the route without root: the sdist and the command making it.
            if errors != 1 or out.count(stop) != 1 or "scripts/make-sdist" not in out or \
                    "pip install blockdump-" not in out:
                fail(f"{where}: {errors} errors; not the one stop naming the sdist: "
                     f"{out[-900:]!r}")
            else:
                print(f"ok: {where}: the configure stops with the one message naming the sdist")
            continue
        marker = os.path.join(build, "wheel", "_wheel.py")
        named = re.search(r'^FFT = "([^"]*)"$', open(marker, encoding="utf-8").read(), re.M) \
            if os.path.isfile(marker) else None
        if fft and (not named or named.group(1) != fft):
            fail(f"{where}: the wheel names the FFT {named and named.group(1)!r}, not {fft!r}")
            continue
        # The spectrum's code compiles and links against what was found.
        run_quiet([args.cmake, "--build", build, "--target",
                   "blockdump_python" if fft else "blockdump_recording", "--parallel", "4"],
                  f"{where}: building")
        print(f"ok: {where}: {said}" + (f"; FFT {fft}" if fft else ""))


def cmd_reconfigure(args):
    """A build folder configured before the viewer's libraries were there gets view at its next
    configure, and cpack refuses a package without view until then, or until the builder
    leaves it out on purpose (BLOCKDUMP_VIEW=OFF), when the man page and the description say
    so. Run on a copy of the sources without build/deps, as a fresh clone is before
    scripts/install-deps."""
    source = os.path.abspath(args.source)
    shutil.rmtree(args.out, ignore_errors=True)
    tree = os.path.join(args.out, "tree")
    shutil.copytree(source, tree, symlinks=True,
                    ignore=lambda d, names: [n for n in names if os.path.samefile(d, source) and
                                             n in ("build", "node_modules", ".git")])
    uplot = os.path.join(SOURCE, "node_modules")  # npm ci of this tree
    if not os.path.isfile(os.path.join(uplot, "uplot", "dist", "uPlot.iife.min.js")):
        raise SystemExit("FAIL: no uPlot in node_modules (scripts/install-deps runs npm ci)")
    os.symlink(uplot, os.path.join(tree, "node_modules"))
    header = os.path.join(args.httplib, "httplib.h")
    build = os.path.join(tree, "build", "dist")
    # The system's cpp-httplib, where installed, is out of sight: only build/deps counts here.
    nothing = os.path.join(args.out, "no-pkg-config")
    os.makedirs(nothing)
    env = dict(os.environ, PKG_CONFIG_LIBDIR=nothing, PKG_CONFIG_PATH="")

    def configure(*options):
        proc = subprocess.run([args.cmake, "-S", tree, "-B", build, "-G", "Ninja",
                               "-DCMAKE_BUILD_TYPE=", "-DBLOCKDUMP_DEVELOPER_MODE=OFF", *options],
                              capture_output=True, text=True, env=env, timeout=300)
        if proc.returncode != 0:
            raise SystemExit(f"FAIL: configure {options}: status {proc.returncode}\n"
                             f"{proc.stdout}{proc.stderr}")
        return proc.stdout + proc.stderr

    def view_help():
        exe = os.path.join(build, "src", "blocktool", "blocktool")
        run_quiet([args.cmake, "--build", build, "--target", "blocktool", "--parallel", "4"],
                  "building blocktool")
        return subprocess.run([exe, "view", "--help"], capture_output=True, text=True,
                              timeout=60)

    # Before: no header. The configure says what is missing and how to get it; nothing of
    # the look is kept in the cache.
    out = configure()
    cache = open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8").read()
    stale = [line for line in cache.splitlines()
             if not line.startswith(("//", "#")) and re.search(r"httplib", line, re.I) and
             re.search(r"NOTFOUND|deps/cpp-httplib", line)]
    if "blocktool view: not built" not in out or "scripts/install-deps" not in out:
        fail(f"configure without cpp-httplib does not say that view is not built: {out[-600:]!r}")
    elif stale:
        fail(f"configure without cpp-httplib cached what it found: {stale}")
    else:
        print("ok: configure without cpp-httplib says view is not built, and caches no finding")
    proc = subprocess.run([args.cpack, "-G", "DEB", "--config",
                           os.path.join(build, "CPackConfig.cmake"), "-B",
                           os.path.join(args.out, "packages")],
                          capture_output=True, text=True, timeout=300)
    made = [f for f in os.listdir(os.path.join(args.out, "packages"))
            if f.endswith(".deb")] if os.path.isdir(os.path.join(args.out, "packages")) else []
    if proc.returncode == 0 or made or "built without view" not in proc.stdout + proc.stderr:
        fail(f"cpack of a build without view: status {proc.returncode}, made {made}: "
             f"{(proc.stdout + proc.stderr)[-600:]!r}")
    else:
        print("ok: cpack refuses a build without view and makes no package")

    # After: scripts/install-deps put the header in build/deps; the next configure of the same
    # folder finds it, and the program built there has view.
    os.makedirs(os.path.join(tree, "build", "deps", "cpp-httplib"))
    shutil.copy(header, os.path.join(tree, "build", "deps", "cpp-httplib", "httplib.h"))
    out = configure()
    proc = view_help()
    if "blocktool view: built" not in out:
        fail(f"configure with cpp-httplib now there does not build view: {out[-600:]!r}")
    elif proc.returncode != 0 or not re.search(r"^Usage: blocktool view ", proc.stdout, re.M):
        fail(f"blocktool view --help in the folder configured again: status "
             f"{proc.returncode}, {proc.stdout[:200]!r}")
    else:
        print("ok: configured again once cpp-httplib is there, the folder builds view")

    # Left out on purpose: said by the configure, the man page and the description.
    out = configure("-DBLOCKDUMP_VIEW=OFF")
    page = os.path.join(build, "man", "blocktool.1")
    page_text = open(page, encoding="utf-8").read() if os.path.isfile(page) else ""
    config = open(os.path.join(build, "CPackConfig.cmake"), encoding="utf-8").read()
    if "blocktool view: left out (BLOCKDUMP_VIEW=OFF)" not in out:
        fail(f"configure with BLOCKDUMP_VIEW=OFF does not say view is left out: {out[-600:]!r}")
    elif "Not in this build" not in page_text or "BLOCKDUMP_VIEW=OFF" not in page_text:
        fail(f"{page} does not say that view is not in this build")
    elif "has no view subcommand" not in config or \
            re.search(r'CPACK_BLOCKDUMP_VIEW_MISSING "[^"]', config):
        fail("CPackConfig.cmake of a build with BLOCKDUMP_VIEW=OFF: the description does not "
             "say view is not there, or cpack would refuse it")
    else:
        print("ok: BLOCKDUMP_VIEW=OFF: the configure, the man page and the description say so")
    proc = view_help()
    if proc.returncode != 2 or "BLOCKDUMP_VIEW=OFF" not in proc.stderr:
        fail(f"blocktool view --help of a build with BLOCKDUMP_VIEW=OFF: status "
             f"{proc.returncode}, {proc.stderr.strip()!r}")
    else:
        print(f"ok: blocktool view --help with BLOCKDUMP_VIEW=OFF: {proc.stderr.splitlines()[0]}")

    # The Python package the same way: a build without pybind11 (hidden here) says so, cpack
    # refuses it; left out on purpose, the description says so; built, the description names it.
    cases = [
        # (options, cpack refuses, what the description says)
        (["-DCMAKE_DISABLE_FIND_PACKAGE_pybind11=ON"], True, None),
        (["-DCMAKE_DISABLE_FIND_PACKAGE_pybind11=ON", "-DBLOCKDUMP_PYTHON=OFF"], False,
         "This build has no Python package (import blockdump): it was built with"),
        (["-UBLOCKDUMP_PYTHON"], False, "the Python package blockdump (import blockdump)."),
    ]
    for options, refuses, described in cases:
        where = f"the Python package, configured with {' '.join(options)}"
        shutil.rmtree(build, ignore_errors=True)
        out = re.sub(r"\s+", " ", configure("-DBLOCKDUMP_VIEW=OFF", *options))
        config = open(os.path.join(build, "CPackConfig.cmake"), encoding="utf-8").read()
        description = re.search(r'set\(CPACK_PACKAGE_DESCRIPTION "([^"]*)"', config)
        description = re.sub(r"\s+", " ", description.group(1)) if description else ""
        if not refuses:
            missing = re.search(r'CPACK_BLOCKDUMP_PYTHON_MISSING "[^"]', config)
            if missing or described not in description:
                fail(f"{where}: cpack would refuse it, or the description lacks {described!r}: "
                     f"{description!r}")
            else:
                print(f"ok: {where}: the description says {described!r}")
            continue
        packages = os.path.join(args.out, "packages-python")
        proc = subprocess.run([args.cpack, "-G", "DEB", "--config",
                               os.path.join(build, "CPackConfig.cmake"), "-B", packages],
                              capture_output=True, text=True, timeout=300)
        said = re.sub(r"\s+", " ", proc.stdout + proc.stderr)
        made = [f for f in os.listdir(packages) if f.endswith(".deb")] \
            if os.path.isdir(packages) else []
        wanted = "pybind11-dev python3-dev python3-numpy"
        if "the Python package is left out" not in out or wanted not in out:
            fail(f"{where}: the configure does not say the package is left out: {out[-600:]!r}")
        elif proc.returncode == 0 or made or "without its Python package" not in said or \
                wanted not in said or "-DBLOCKDUMP_PYTHON=OFF" not in said:
            fail(f"{where}: cpack status {proc.returncode}, made {made}: {said[-600:]!r}")
        else:
            print(f"ok: {where}: the configure says so, cpack refuses, naming {wanted}")


def cmd_man(args):
    for page in args.pages:
        name = os.path.basename(page)
        proc = subprocess.run([args.mandoc, "-T", "lint", page], capture_output=True, text=True)
        # Which other pages this machine has installed is no fault of the page.
        messages = [line for line in (proc.stdout + proc.stderr).splitlines()
                    if "referenced manual not found" not in line and "mandoc.db" not in line]
        for line in messages:
            fail(f"{name}: {line}")
        if args.groff:
            proc = subprocess.run([args.groff, "-ww", "-z", "-mandoc", "-Tutf8", page],
                                  capture_output=True, text=True)
            if proc.returncode != 0 or proc.stderr:
                fail(f"{name}: groff -ww: status {proc.returncode} {proc.stderr.strip()}")
                messages.append(proc.stderr)
        # A display block ends in a paragraph break or a heading: text straight after .Ed runs
        # on as if it belonged to the example before (mandoc takes that silently).
        lines = open(page, encoding="utf-8").read().splitlines()
        for number, (line, after) in enumerate(zip(lines, lines[1:]), start=2):
            if line.startswith(".Ed") and not after.startswith("."):
                messages.append(after)
                fail(f"{name}:{number}: text right after .Ed, with no .Pp before it: {after!r}")
        if not messages:
            print(f"ok: {name}: mandoc -T lint{' and groff -ww' if args.groff else ''} clean, "
                  "every display block set apart")


def cpack(args, generator):
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    run_quiet([args.cpack, "-G", generator, "--config",
               os.path.join(args.build_dir, "CPackConfig.cmake"), "-B", args.out],
              f"cpack -G {generator}")


def cmd_deb(args):
    cpack(args, "DEB")
    arch = run_quiet(["dpkg", "--print-architecture"], "dpkg --print-architecture").strip()
    deb = os.path.join(args.out, f"blockdump_{args.version}_{arch}.deb")
    if not os.path.exists(deb):
        raise SystemExit(f"FAIL: {os.path.basename(deb)} not made; {os.listdir(args.out)}")
    print(f"ok: {os.path.basename(deb)}, {os.path.getsize(deb)} bytes")

    info = run_quiet(["dpkg-deb", "-I", deb], "dpkg-deb -I")
    fields = dict(re.findall(r"^ (\S+): (.*)$", info, re.M))
    for key, pattern in (("Package", r"blockdump"), ("Version", re.escape(args.version)),
                         ("Architecture", re.escape(arch)), ("Section", r"\S+"),
                         ("Maintainer", r".+ <\S+@\S+>"), ("Description", r".+"),
                         # dpkg-shlibdeps found what the programs link.
                         ("Depends", r".*\blibc6 \(>= [^)]+\).*\blibstdc\+\+6\b.*|"
                                     r".*\blibstdc\+\+6\b.*\blibc6 \(>= [^)]+\).*")):
        if not re.fullmatch(pattern, fields.get(key, "")):
            fail(f"control field {key}: {fields.get(key)!r}")
    print(f"ok: control fields checked; Depends: {fields.get('Depends')}")
    check_view_in_control(args, deb, fields)
    check_control_scripts(args, deb)

    listing = run_quiet(["dpkg-deb", "-c", deb], "dpkg-deb -c")
    root = os.path.join(args.out, "root")
    run_quiet(["dpkg-deb", "-x", deb, root], "dpkg-deb -x")
    listed = {line.split()[-1].lstrip(".").lstrip("/") for line in listing.splitlines()
              if not line.startswith("d")}
    found = check_tree(args, os.path.join(root, "usr"), expected_files(args, ".gz"), "the .deb",
                       "/usr")
    if {"usr/" + f for f in found} != listed:
        fail("dpkg-deb -c lists other files than dpkg-deb -x extracts")
    for line in listing.splitlines():
        owner = line.split()[1]
        if owner != "root/root":
            fail(f"owned by {owner}: {line}")
    # Man pages compressed without a timestamp and equal to the pages written here.
    mandir = os.path.join(root, "usr", "share", "man", "man1")
    for page in sorted(os.listdir(mandir)) if os.path.isdir(mandir) else []:
        packed = open(os.path.join(mandir, page), "rb").read()
        source = os.path.join(SOURCE, "man", page[:-3])
        if not args.view and page == "blocktool.1.gz":
            # The page of a blocktool without view, which says so (cmake/Install.cmake).
            source = os.path.join(args.build_dir, "man", page[:-3])
        if packed[4:8] != b"\0\0\0\0" or gzip.decompress(packed) != open(source, "rb").read():
            fail(f"{page}: not the man page gzipped without a timestamp")
        elif not args.view and page == "blocktool.1.gz" and \
                b"Not in this build" not in gzip.decompress(packed):
            fail(f"{page}: blocktool has no view, and its page does not say so")
    check_programs(args, os.path.join(root, "usr", "bin"), "the .deb")
    check_links(os.path.join(root, "usr", "share", "doc", "blockdump"), "the .deb")
    # The README's Run lines as a .deb user types them, on the sample the package ships.
    examples = os.path.join(root, "usr", "share", "doc", "blockdump", "examples")
    sample = os.path.join(examples, "analog08.bin")
    if os.path.isfile(sample):
        env = dict(os.environ, TZ="UTC0")
        got = subprocess.run([os.path.join(root, "usr", "bin", "blockdump")], cwd=examples,
                             capture_output=True, timeout=60, env=env)
        if (got.returncode, got.stdout) != dump_in_scratch(args, args.reference):
            fail(f"the .deb: blockdump in {os.path.relpath(examples, root)} gave status "
                 f"{got.returncode}, not the sample's dump")
        info = subprocess.run([os.path.join(root, "usr", "bin", "blocktool"), "info", sample],
                              capture_output=True, text=True, timeout=60, env=env)
        if info.returncode != 0 or not re.search(r"^size .*: 4 blocks", info.stdout, re.M):
            fail(f"the .deb: blocktool info on its sample gave status {info.returncode}, "
                 f"output {info.stdout!r}")
        else:
            print("ok: the .deb: blockdump and blocktool info run on the sample it ships")
    check_python(args, os.path.join(root, "usr"), "the .deb")

    lintian = shutil.which("lintian")
    if not lintian:
        fail("lintian not found (scripts/install-deps installs it)")
    else:
        proc = subprocess.run([lintian, "--tag-display-limit", "0", deb], capture_output=True,
                              text=True, timeout=300)
        report = [line for line in (proc.stdout + proc.stderr).splitlines() if line.strip()]
        print(f"lintian: {len(report)} lines")
        for line in report:
            print(f"lintian: {line}")
        errors = [line for line in report if line.startswith("E:")]
        if errors:
            fail(f"lintian reports {len(errors)} errors")


def check_view_in_control(args, deb, fields):
    """With view the package recommends what opens its page; without it (left out on purpose:
    cpack refuses otherwise) the description says so."""
    description = run_quiet(["dpkg-deb", "-f", deb, "Description"], "dpkg-deb -f")
    recommends = fields.get("Recommends", "")
    if args.view:
        if not re.search(r"\bxdg-utils\b", recommends):
            fail(f"Recommends {recommends!r} lacks xdg-utils, which view opens its page with")
        elif "blocktool view" not in description:
            fail("the description does not name blocktool view")
        else:
            print(f"ok: Recommends: {recommends}; the description names blocktool view")
    elif "has no view subcommand" not in description:
        fail(f"blocktool has no view, and the description does not say so: {description!r}")
    else:
        print("ok: the description says that this blocktool has no view")


def check_control_scripts(args, deb):
    """Where the package holds Python modules, postinst byte-compiles them and prerm removes
    the byte code, as Debian's Python packages do."""
    control = os.path.join(args.out, "control")
    run_quiet(["dpkg-deb", "-e", deb, control], "dpkg-deb -e")
    want = {}
    if args.python_soabi:
        want = {"postinst": ["py3compile -p blockdump"],
                "prerm": ["py3clean -p blockdump",
                          "rm -rf '/usr/lib/python3/dist-packages/blockdump/__pycache__'"]}
    for script in ("postinst", "prerm", "preinst", "postrm"):
        path = os.path.join(control, script)
        if script not in want:
            if os.path.exists(path):
                fail(f"the .deb has a {script}, not expected")
            continue
        if not os.path.isfile(path):
            fail(f"the .deb has no {script}")
            continue
        text = open(path, encoding="utf-8").read()
        mode = os.stat(path).st_mode & 0o777
        syntax = subprocess.run(["sh", "-n", path], capture_output=True, text=True)
        missing = [w for w in want[script] if w not in text]
        if mode != 0o755 or syntax.returncode != 0 or missing or \
                not text.startswith("#!/bin/sh\n") or "\nset -e\n" not in text:
            fail(f"{script}: mode {mode:o}, sh -n: {syntax.stderr.strip()!r}, lacks {missing}")
        else:
            print(f"ok: {script}: {', '.join(want[script])}")


SKIPPED = 77  # the test's SKIP_RETURN_CODE


def cmd_deb_root(args):
    """The .deb installed and removed with dpkg and apt in a throwaway root: this system's own
    root under an overlay whose writes go to memory, in a mount namespace of this process's
    own, so that the packages and files of the machine stay as they were. Needs root."""
    deb = os.path.abspath(args.deb)
    if not os.path.isfile(deb):
        raise SystemExit(f"FAIL: {deb} not found (package_deb makes it)")
    why = None
    if os.geteuid() != 0:
        why = "not root"
    elif not shutil.which("unshare") or subprocess.run(
            ["unshare", "--mount", "--propagation", "private", "true"],
            capture_output=True).returncode != 0:
        why = "no mount namespace to be had (unshare --mount)"
    if why:
        print(f"skipped: installing the .deb into a throwaway root needs root and a mount "
              f"namespace: {why}")
        return SKIPPED
    proc = subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable,
                           os.path.abspath(__file__), "deb-root-inside", "--deb", deb,
                           "--out", os.path.abspath(args.out)] +
                          (["--python", args.python] if args.python else []), timeout=900)
    if proc.returncode != 0:
        fail(f"the checks in the throwaway root ended with status {proc.returncode}")
    return None


def cmd_deb_root_inside(args):
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    base = os.path.join(args.out, "overlay")
    os.makedirs(base)
    run_quiet(["mount", "-t", "tmpfs", "tmpfs", base], "mount tmpfs")
    upper, work, root = (os.path.join(base, d) for d in ("upper", "work", "root"))
    for d in (upper, work, root):
        os.makedirs(d)
    run_quiet(["mount", "-t", "overlay", "overlay", "-o",
               f"lowerdir=/,upperdir={upper},workdir={work}", root], "mount overlay")
    run_quiet(["mount", "--rbind", "/dev", os.path.join(root, "dev")], "mount --rbind /dev")
    run_quiet(["mount", "-t", "proc", "proc", os.path.join(root, "proc")], "mount proc")
    run_quiet(["mount", "-t", "tmpfs", "tmpfs", os.path.join(root, "tmp")], "mount /tmp")
    shutil.copy(args.deb, os.path.join(root, "tmp", "blockdump.deb"))
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/root", "LC_ALL": "C.UTF-8",
           "DEBIAN_FRONTEND": "noninteractive"}

    def inside(*command, what=None):
        return subprocess.run(["chroot", root, *command], capture_output=True, text=True,
                              env=env, timeout=600)

    def must(*command):
        proc = inside(*command)
        if proc.returncode != 0:
            raise SystemExit(f"FAIL: {' '.join(command)} in the throwaway root: status "
                             f"{proc.returncode}\n{proc.stdout}{proc.stderr}")
        return proc.stdout

    package_dir = "/usr/lib/python3/dist-packages/blockdump"
    listing = must("dpkg-deb", "-c", "/tmp/blockdump.deb")
    paths = [line.split()[-1].lstrip(".") for line in listing.splitlines()]
    files = [p for p, line in zip(paths, listing.splitlines()) if not line.startswith("d")]
    must("dpkg", "-i", "/tmp/blockdump.deb")
    print(f"ok: throwaway root: dpkg -i installed the .deb ({len(files)} files)")
    cache = root + package_dir + "/__pycache__"
    if args.python:
        if not os.path.isdir(cache):
            fail("throwaway root: postinst left the Python package without byte code")
        else:
            print(f"ok: throwaway root: postinst byte-compiled the Python package "
                  f"({len(os.listdir(cache))} files in __pycache__)")
        # As root, Python writes byte code where it is missing.
        must("python3", "-c", "import blockdump, blockdump.dask")

    # A removal list of a source install that names the package's files, under every name
    # they go by: nothing of the package is touched.
    script = os.path.join(SOURCE, "packaging", "uninstall")
    for listed in ("/usr/bin/blocktool", "/bin/blocktool", "/usr/share/man/../man/man1/blockdump.1.gz"):
        where = os.path.join(root, "tmp", "p", "share", "blockdump")
        os.makedirs(where, exist_ok=True)
        shutil.copy(script, os.path.join(where, "uninstall"))
        with open(os.path.join(where, "install-manifest.txt"), "w") as f:
            f.write(f"# prefix /usr\n{listed}\n")
        proc = inside("/tmp/p/share/blockdump/uninstall")
        changed = must("dpkg", "-V", "blockdump")
        if proc.returncode != 1 or changed or "blockdump" not in proc.stderr:
            fail(f"throwaway root: uninstall of a list naming {listed} gave status "
                 f"{proc.returncode} ({proc.stderr.strip()!r}); dpkg -V: {changed!r}")
        else:
            print(f"ok: throwaway root: uninstall refuses {listed}, the package's: "
                  f"{proc.stderr.splitlines()[0]}")

    must("apt-get", "remove", "-y", "blockdump")
    left = [p for p in files + [package_dir + "/__pycache__", package_dir, "/usr/share/doc/blockdump"]
            if os.path.lexists(root + p)]
    if left:
        fail(f"throwaway root: apt-get remove blockdump left {left}")
    else:
        print(f"ok: throwaway root: apt-get remove blockdump left none of its {len(files)} files, "
              f"no __pycache__ and no folder of its own")


def cmd_zip(args):
    cpack(args, "ZIP")
    name = f"blockdump-{args.version}-win64"
    archive = os.path.join(args.out, name + ".zip")
    if not os.path.exists(archive):
        raise SystemExit(f"FAIL: {os.path.basename(archive)} not made; {os.listdir(args.out)}")
    print(f"ok: {os.path.basename(archive)}, {os.path.getsize(archive)} bytes")
    unpacked = os.path.join(args.out, "unpacked")
    run_quiet(["unzip", "-q", archive, "-d", unpacked], "unzip")
    want = expected_files(args, None, ".exe") | {"README.md"}
    check_tree(args, os.path.join(unpacked, name), want, "the zip", "${pcfiledir}/../..")
    check_programs(args, os.path.join(unpacked, name, "bin"), "the zip", ".exe")


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)

    def common(p):
        p.add_argument("--version", required=True)
        p.add_argument("--programs", required=True, type=lambda s: s.split(","))
        p.add_argument("--sample", required=True)
        p.add_argument("--reference", required=True)
        p.add_argument("--runner", default="")
        p.add_argument("--view", action="store_true", help="blocktool has its view subcommand")
        p.add_argument("--libdir", default="lib")
        p.add_argument("--build-dir", required=True)
        p.add_argument("--python", default="", help="interpreter that imports the package")
        p.add_argument("--python-soabi", default="", help="the extension's tag, when built")

    p = sub.add_parser("install")
    common(p)
    p.add_argument("--cmake", required=True)
    p.add_argument("--prefix", required=True)
    p = sub.add_parser("remove")
    common(p)
    p.add_argument("--cmake", required=True)
    p.add_argument("--cpack", required=True)
    p.add_argument("--out", required=True)
    for kind in ("deb-root", "deb-root-inside"):
        p = sub.add_parser(kind)
        p.add_argument("--deb", required=True)
        p.add_argument("--out", required=True)
        p.add_argument("--python", default="", help="the package holds the Python modules")
    p = sub.add_parser("reconfigure")
    p.add_argument("--cmake", required=True)
    p.add_argument("--cpack", required=True)
    p.add_argument("--httplib", required=True, help="a folder holding cpp-httplib's httplib.h")
    p.add_argument("--out", required=True)
    p.add_argument("--source", default=SOURCE, help="the sources to copy (default: this tree)")
    p = sub.add_parser("libraries")
    p.add_argument("--cmake", required=True)
    p.add_argument("--python", required=True, help="the interpreter the package is built for")
    p.add_argument("--kissfft", required=True, help="a folder holding KissFFT's sources")
    p.add_argument("--out", required=True)
    p.add_argument("--source", default=SOURCE, help="the sources to copy (default: this tree)")
    p = sub.add_parser("man")
    p.add_argument("--mandoc", required=True)
    p.add_argument("--groff", default="")
    p.add_argument("pages", nargs="+")
    for kind in ("deb", "zip"):
        p = sub.add_parser(kind)
        common(p)
        p.add_argument("--cpack", required=True)
        p.add_argument("--out", required=True)
    p = sub.add_parser("readme")
    p.add_argument("readme")
    p.add_argument("examples")
    args = parser.parse_args()
    status = {"install": cmd_install, "man": cmd_man, "deb": cmd_deb, "zip": cmd_zip,
              "readme": cmd_readme, "remove": cmd_remove, "reconfigure": cmd_reconfigure,
              "libraries": cmd_libraries,
              "deb-root": cmd_deb_root,
              "deb-root-inside": cmd_deb_root_inside}[args.command](args)
    if status == SKIPPED:
        print("0 passed, 0 failed, 1 skipped")
        return SKIPPED
    print(f"{0 if FAILURES else 1} passed, {1 if FAILURES else 0} failed")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
