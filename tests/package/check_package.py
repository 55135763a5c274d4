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
                 f"output {proc.stdout!r}")
        else:
            print(f"ok: {where}: {program} {' '.join(argv)}")


def expected_files(args, man_suffix, exe_suffix=""):
    """The paths, relative to the prefix, that must be there."""
    lib = args.libdir
    files = {f"bin/{p}{exe_suffix}" for p in args.programs}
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


def cmd_install(args):
    shutil.rmtree(args.prefix, ignore_errors=True)
    run_quiet([args.cmake, "--install", args.build_dir, "--prefix", args.prefix],
              "cmake --install")
    check_tree(args, args.prefix, expected_files(args, ""), "installed tree",
               os.path.abspath(args.prefix))
    check_programs(args, os.path.join(args.prefix, "bin"), "installed tree")
    check_links(os.path.join(args.prefix, "share", "doc", "blockdump"), "installed tree")
    check_python(args, args.prefix, "installed tree")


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
        if not messages:
            print(f"ok: {name}: mandoc -T lint{' and groff -ww' if args.groff else ''} clean")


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
        source = os.path.join(os.path.dirname(__file__), "..", "..", "man", page[:-3])
        if packed[4:8] != b"\0\0\0\0" or gzip.decompress(packed) != open(source, "rb").read():
            fail(f"{page}: not the man page gzipped without a timestamp")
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
    {"install": cmd_install, "man": cmd_man, "deb": cmd_deb, "zip": cmd_zip,
     "readme": cmd_readme}[args.command](args)
    print(f"{0 if FAILURES else 1} passed, {1 if FAILURES else 0} failed")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
