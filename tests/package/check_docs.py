#!/usr/bin/env python3
"""Runs the code blocks of the README and of docs/*.md as a reader would type them.

  check_docs.py --source DIR --prefix INSTALLED --scratch DIR [--cxx CXX] [--no-view]

Every fenced block names its kind:

  sh       commands: run with `bash -e` in a scratch folder of the document's own; a status
           other than 0 or anything on standard error fails
  console  a transcript: the `$ ` lines run in one shell, and what they print (standard output
           and error) must be the other lines of the block, CR LF read as LF
  cpp      compiled with warnings as errors against the installed package; linked too when it
           has a main
  cmake    a whole file of examples/ (as readme_examples checks for the README)
  python   not run here
  text     output, a synopsis or a listing: no `$ ` line

A block that cannot run here (it needs a serial device, sudo, a cluster, or it builds the project
or runs the suites) carries, on the line before its fence, the comment
`<!-- docs-test: not run: REASON -->`. Its commands are still checked: every preset it names
exists, every `build/PRESET` folder it uses and every preset it builds or tests has been
configured before (by the README's steps, by scripts/test, or earlier in the document), and
every file of the sources it names is there. The prose's inline code is held to the same rule
about build folders.

Each document's blocks run in order in one scratch folder that holds copies of samples/ and
examples/, as the sources' root does, with the installed tree (INSTALLED, which stands for
/usr/local or ~/.local) on PATH, PKG_CONFIG_PATH and CMAKE_PREFIX_PATH. Each block starts in
that folder; what a block leaves running is ended with it.
"""
import argparse
import difflib
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys

FAILURES = []
KINDS = ("sh", "console", "cpp", "cmake", "python", "text")
MARKER = re.compile(r"^\s*<!--\s*docs-test:(.*?)-->\s*$")  # a line of its own
NOT_RUN = re.compile(r"\s*not run:\s*(\S.*?)\s*$")
BLOCK_SECONDS = 180  # a guard against a hang; the slowest block, a CMake build, takes seconds


def fail(message):
    FAILURES.append(message)
    print(f"FAIL: {message}")


class Block:
    def __init__(self, doc, line, kind, body, not_run, offset):
        self.doc, self.line, self.kind, self.body = doc, line, kind, body
        self.not_run = not_run  # the stated reason, or None
        self.offset = offset  # where the block starts in the document's text

    def where(self):
        return f"{self.doc}:{self.line}"


def parse(doc, text):
    """The fenced blocks of a document, with the marker before each; faults in the markup fail."""
    blocks = []
    lines = text.split("\n")
    offsets = []
    pos = 0
    for line in lines:
        offsets.append(pos)
        pos += len(line) + 1
    i = 0
    while i < len(lines):
        m = re.match(r"^(\s*)```(.*)$", lines[i])
        if not m:
            marker = MARKER.search(lines[i])
            if marker and not (i + 1 < len(lines) and lines[i + 1].startswith("```")):
                fail(f"{doc}:{i + 1}: a docs-test comment that no block follows")
            i += 1
            continue
        if m.group(1):
            fail(f"{doc}:{i + 1}: an indented fence, which this check does not read")
        kind = m.group(2).strip()
        start = i
        i += 1
        body = []
        while i < len(lines) and not lines[i].startswith("```"):
            body.append(lines[i])
            i += 1
        if i == len(lines):
            fail(f"{doc}:{start + 1}: a block that is never closed")
            break
        i += 1
        not_run = None
        marker = MARKER.search(lines[start - 1]) if start > 0 else None
        if marker:
            reason = NOT_RUN.match(marker.group(1))
            if not reason:
                fail(f"{doc}:{start}: docs-test comment {marker.group(0)!r}: only "
                     f"'not run: REASON' is known")
            else:
                not_run = reason.group(1)
        if kind not in KINDS:
            fail(f"{doc}:{start + 1}: a block of kind {kind!r}; give it one of "
                 f"{', '.join(KINDS)}")
            continue
        blocks.append(Block(doc, start + 1, kind, "\n".join(body) + "\n", not_run,
                            offsets[start]))
    return blocks


class Presets:
    def __init__(self, source):
        data = json.load(open(os.path.join(source, "CMakePresets.json"), encoding="utf-8"))
        self.configure = {p["name"] for p in data.get("configurePresets", [])
                          if not p.get("hidden")}
        self.build = {p["name"]: p.get("configurePreset") for p in data.get("buildPresets", [])}
        self.test = {p["name"]: p.get("configurePreset") for p in data.get("testPresets", [])
                     if not p.get("hidden")}
        self.workflow = {}
        for p in data.get("workflowPresets", []):
            steps = p.get("steps", [])
            self.workflow[p["name"]] = steps[0]["name"] if steps else None


def configured_by(presets, text):
    """The presets whose folders a script or a block makes, in order, with where each is made."""
    made = []
    for m in re.finditer(r"\bcmake\s+(?:--workflow\s+)?--preset[ =](\S+)", text):
        name = m.group(1).strip("'\"")
        if "--workflow" in m.group(0):
            name = presets.workflow.get(name, name)
        made.append((m.start(), name))
    return made


def check_presets(presets, block, made_before):
    """The presets a block names exist, and what it builds or tests was configured first."""
    text = block.body
    made = set(made_before)
    for m in re.finditer(r"\b(cmake\s+--build|ctest|cmake\s+--workflow|cmake)\s+--preset[ =]"
                         r"(\S+)", text):
        tool, name = re.sub(r"\s+", " ", m.group(1)), m.group(2).strip("'\"")
        table = {"cmake --build": presets.build, "ctest": presets.test,
                 "cmake --workflow": presets.workflow}.get(tool)
        if table is None:
            if name not in presets.configure:
                fail(f"{block.where()}: `cmake --preset {name}`: no such configure preset")
            made.add(name)
            continue
        if name not in table:
            fail(f"{block.where()}: `{tool} --preset {name}`: no such preset")
            continue
        needs = table[name]
        if tool == "cmake --workflow":
            made.add(needs)
        elif needs not in made:
            fail(f"{block.where()}: `{tool} --preset {name}` needs build/{needs}, which neither "
                 f"the README's steps nor scripts/test nor the document before it configure")


def check_build_folders(presets, doc, text, made_global, made_here):
    """Every build/PRESET the document names (prose or block) was configured before that place."""
    for m in re.finditer(r"(?<![\w/.-])build/([\w-]+)", text):
        name = m.group(1)
        if name not in presets.configure or name in made_global:
            continue
        if any(pos < m.start() and made == name for pos, made in made_here):
            continue
        line = text.count("\n", 0, m.start()) + 1
        fail(f"{doc}:{line}: build/{name}, a folder that neither the README's steps nor "
             f"scripts/test nor the document before it make (`cmake --preset {name}`)")


def check_source_paths(source, block):
    for m in re.finditer(r"(?<![\w/.$~-])((?:scripts|bench|tests|cmake|examples|tools|samples|"
                         r"src|man|python|web)/[\w./-]*[\w-])", block.body):
        path = m.group(1)
        if "*" in path or not os.path.exists(os.path.join(source, path)):
            fail(f"{block.where()}: names {path}, which the sources do not have")


def environment(args):
    prefix = os.path.abspath(args.prefix)
    env = dict(os.environ)
    for variable in ("DISPLAY", "WAYLAND_DISPLAY", "MANPATH", "BROWSER"):
        env.pop(variable, None)
    env["PATH"] = os.path.join(prefix, "bin") + os.pathsep + env.get("PATH", "")
    env["PKG_CONFIG_PATH"] = os.path.join(prefix, "lib", "pkgconfig")
    env["CMAKE_PREFIX_PATH"] = prefix
    env["PYTHONPATH"] = os.path.join(prefix, "lib", "python3", "dist-packages")
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    env["TZ"] = "UTC0"
    # Man pages are found from PATH, as for ~/.local/bin; no pager without a terminal.
    env["MANPAGER"] = env["PAGER"] = "cat"
    return env


def run_shell(script, cwd, env, merge):
    """Runs a script in a process group of its own; ends whatever it leaves running."""
    # Beside the folder, so that nothing of the check's own shows in it.
    out_path = cwd + ".out"
    err_path = cwd + ".err"
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        proc = subprocess.Popen(["bash", "-c", script], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=out if merge else err,
                                start_new_session=True)
        try:
            status = proc.wait(timeout=BLOCK_SECONDS)
        except subprocess.TimeoutExpired:
            status = None
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()
    output = open(out_path, "rb").read().decode("utf-8", "replace")
    errors = open(err_path, "rb").read().decode("utf-8", "replace")
    os.remove(out_path)
    os.remove(err_path)
    return status, output, errors


def run_sh(block, cwd, env):
    status, output, errors = run_shell("set -e\n" + block.body, cwd, env, merge=False)
    # `set -e` lets a failure before `&&` or inside a pipe pass; its message does not.
    if status != 0 or errors:
        said = ("did not end within the guard" if status is None else
                f"ended with {status}" if status else "wrote to standard error")
        fail(f"{block.where()}: the sh block {said}\n--- output\n{output}--- errors\n{errors}")
    else:
        print(f"ok: {block.where()}: sh block ran ({len(block.body.splitlines())} lines)")


def run_console(block, cwd, env):
    commands, expected = [], []
    for line in block.body.splitlines():
        if line.startswith("$ "):
            commands.append(line[2:])
        else:
            expected.append(line)
    if not commands:
        fail(f"{block.where()}: a console block without a `$ ` line")
        return
    status, output, _ = run_shell("\n".join(commands) + "\n", cwd, env, merge=True)
    got = output.replace("\r\n", "\n").splitlines()
    if status is None:
        fail(f"{block.where()}: the transcript did not end within the guard")
    elif got != expected:
        diff = "\n".join(difflib.unified_diff(expected, got, "the document", "the programs",
                                              lineterm=""))
        fail(f"{block.where()}: the programs print something else than the transcript\n{diff}")
    else:
        print(f"ok: {block.where()}: transcript of {len(commands)} commands matches")


def run_cpp(block, cwd, env, cxx, index):
    folder = cwd + ".cpp"
    os.makedirs(folder, exist_ok=True)
    source = os.path.join(folder, f"block{index}.cpp")
    with open(source, "w", encoding="utf-8") as f:
        f.write(block.body)
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "blockdump-serial"], env=env,
                           capture_output=True, text=True)
    if flags.returncode != 0:
        fail(f"{block.where()}: pkg-config finds no blockdump-serial: {flags.stderr.strip()}")
        return
    command = [cxx, "-std=c++20", "-Wall", "-Wextra", "-Wpedantic", "-Werror", source]
    links = re.search(r"^\s*int\s+main\s*\(", block.body, re.M) is not None
    command += ["-o", source[:-4]] if links else ["-c", "-o", source[:-4] + ".o"]
    command += flags.stdout.split()
    proc = subprocess.run(command, cwd=folder, env=env, capture_output=True, text=True,
                          timeout=120)
    if proc.returncode != 0:
        fail(f"{block.where()}: the C++ block does not {'build' if links else 'compile'} "
             f"against the installed package\n{proc.stdout}{proc.stderr}")
    else:
        print(f"ok: {block.where()}: C++ block {'builds' if links else 'compiles'}")


def example_files(source):
    files = {}
    for path in glob.glob(os.path.join(source, "examples", "**", "*"), recursive=True):
        if os.path.isfile(path):
            files[open(path, encoding="utf-8", errors="replace").read()] = path
    return files


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--prefix", required=True, help="the installed tree")
    parser.add_argument("--scratch", required=True)
    parser.add_argument("--cxx", default="c++")
    parser.add_argument("--no-view", action="store_true",
                        help="blocktool was built without view: its blocks are not run")
    args = parser.parse_args()
    source = os.path.abspath(args.source)
    presets = Presets(source)
    env = environment(args)
    examples = example_files(source)

    docs = ["README.md"] + sorted(os.path.relpath(p, source)
                                  for p in glob.glob(os.path.join(source, "docs", "*.md")))
    texts = {doc: open(os.path.join(source, doc), encoding="utf-8").read() for doc in docs}
    # What the README's steps and the test scripts configure is there for every document.
    made_global = {name for _, name in configured_by(presets, texts["README.md"])}
    for script in ("test", "test-windows", "test-fuzz"):
        path = os.path.join(source, "scripts", script)
        if os.path.exists(path):
            made_global |= {name for _, name in configured_by(
                presets, open(path, encoding="utf-8").read())}

    shutil.rmtree(args.scratch, ignore_errors=True)
    counts = {"run": 0, "not run": 0}
    for doc in docs:
        text = texts[doc]
        blocks = parse(doc, text)
        made_here = configured_by(presets, text)
        check_build_folders(presets, doc, text, made_global, made_here)
        cwd = os.path.join(os.path.abspath(args.scratch), doc.replace("/", "_")[:-3])
        os.makedirs(cwd)
        for folder in ("samples", "examples"):
            shutil.copytree(os.path.join(source, folder), os.path.join(cwd, folder))
        for index, block in enumerate(blocks):
            if block.kind in ("sh", "console"):
                before = made_global | {n for pos, n in made_here if pos < block.offset}
                check_presets(presets, block, before)
                check_source_paths(source, block)
            if block.kind == "text":
                for line in block.body.splitlines():
                    if line.startswith("$ "):
                        fail(f"{block.where()}: a text block with the command {line!r}: "
                             f"make it a console block")
                continue
            if block.kind == "cmake":
                if block.body not in examples:
                    fail(f"{block.where()}: the CMake block is no file of examples/")
                else:
                    print(f"ok: {block.where()}: CMake block is "
                          f"{os.path.relpath(examples[block.body], source)}")
                continue
            if block.kind == "python":
                continue
            if block.not_run:
                counts["not run"] += 1
                print(f"not run: {block.where()}: {block.not_run}")
                continue
            if args.no_view and re.search(r"blocktool (view|capture .*--view)", block.body):
                print(f"not run: {block.where()}: blocktool was built without view")
                continue
            counts["run"] += 1
            if block.kind == "sh":
                run_sh(block, cwd, env)
            elif block.kind == "console":
                run_console(block, cwd, env)
            else:
                run_cpp(block, cwd, env, args.cxx, index)
    print(f"{counts['run']} blocks run or compiled, {counts['not run']} marked not run, "
          f"{len(FAILURES)} failures")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
