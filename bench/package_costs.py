#!/usr/bin/python3
"""What the README's install routes cost in Debian packages, counted by apt's simulation
(`apt-get install -s`, nothing installed) against a minimal Debian 12: the packages of this
machine of priority required or essential, with what they depend on.

  package_costs.py [DEB]     DEB: a .deb made by cpack (default: the one package_deb makes
                             in build/ci)

Counts the README's prerequisites (with and without Recommends), what `scripts/install-deps --view` adds to them (its
--no-install-recommends, as the script installs), and the .deb on the minimal system with apt's
default (Recommends too) and with --no-install-recommends. Needs apt's package lists (apt-get
update once).
"""
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# As README.md names them.
PREREQUISITES = ["g++", "cmake", "ninja-build", "git", "libcli11-dev", "libtomlplusplus-dev",
                 "nlohmann-json3-dev",
                 "man-db", "pybind11-dev", "python3-dev", "python3-numpy"]
VIEW = ["dpkg-dev", "npm"]  # scripts/install-deps --view, where they are missing


def installed():
    """{name: (fields, stanza)} of the packages dpkg has installed."""
    found = {}
    with open("/var/lib/dpkg/status", encoding="utf-8") as f:
        for stanza in f.read().split("\n\n"):
            fields, key = {}, None
            for line in stanza.splitlines():
                if line[:1] in " \t" and key:
                    fields[key] += line
                elif ":" in line:
                    key, _, value = line.partition(":")
                    fields[key] = value.strip()
            if "Package" in fields and "install ok installed" in fields.get("Status", ""):
                found.setdefault(fields["Package"], (fields, stanza.strip()))
    return found


def minimal_status(path):
    """Writes a dpkg status of the required and essential packages and their dependencies."""
    packages = installed()
    provides = {}
    for name, (fields, _) in packages.items():
        for virtual in fields.get("Provides", "").split(","):
            virtual = virtual.strip().split(" ")[0]
            if virtual:
                provides.setdefault(virtual, []).append(name)
    todo = [n for n, (f, _) in packages.items()
            if f.get("Priority") == "required" or f.get("Essential") == "yes"]
    kept = set()
    while todo:
        name = todo.pop()
        if name in kept or name not in packages:
            continue
        kept.add(name)
        fields = packages[name][0]
        for field in ("Pre-Depends", "Depends"):
            for choice in filter(str.strip, fields.get(field, "").split(",")):
                for option in choice.split("|"):
                    wanted = option.strip().split(" ")[0].split(":")[0]
                    candidates = [wanted] if wanted in packages else provides.get(wanted, [])
                    if candidates:
                        todo.append(candidates[0])
                        break
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n\n".join(packages[n][1] for n in sorted(kept)) + "\n")
    return len(kept)


def count(status, *args):
    proc = subprocess.run(["apt-get", "-s", "-o", f"Dir::State::status={status}", "install",
                           *args], capture_output=True, text=True)
    if proc.returncode != 0:
        sys.exit(f"apt-get -s install {' '.join(args)}: {proc.stderr.strip()}")
    return sum(line.startswith("Inst ") for line in proc.stdout.splitlines())


def main():
    deb = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        ROOT, "build", "ci", "tests", "package", "deb", "blockdump_1.1.0_amd64.deb"))
    with tempfile.TemporaryDirectory() as scratch:
        status = os.path.join(scratch, "status")
        base = minimal_status(status)
        quiet = "--no-install-recommends"
        prerequisites = count(status, quiet, *PREREQUISITES)
        view = count(status, quiet, *PREREQUISITES, *VIEW) - prerequisites
        print(f"minimal Debian 12: {base} packages (required, essential and their dependencies)")
        print(f"README's prerequisites ({' '.join(PREREQUISITES)}), {quiet}: "
              f"{prerequisites} packages; apt's default (Recommends too): "
              f"{count(status, *PREREQUISITES)}")
        print(f"scripts/install-deps --view ({' '.join(VIEW)}) on top of them: {view} more")
        if os.path.isfile(deb):
            # The .deb itself is one of the packages apt lists.
            print(f"{os.path.basename(deb)}, apt's default (Recommends too): "
                  f"{count(status, deb) - 1} packages besides it")
            print(f"{os.path.basename(deb)}, {quiet}: {count(status, quiet, deb) - 1} "
                  "packages besides it")
        else:
            print(f"no {deb}: make it first (ctest --preset ci -R package_deb)")


if __name__ == "__main__":
    main()
