#!/usr/bin/python3
"""Copies the C++ sources the Python module and the R package compile into DEST.

Which sources: those of the libraries the bindings link (the conversion job,
the settings files, and everything below them), as the project's CMake lists
them, so a file added to or dropped from a library's CMakeLists.txt moves into
or out of the bindings with it; every header beside them; and the bindings' own
core (bindings/core). The tree's layout is kept (DEST/zd/..., DEST/batch/...),
so the sources' includes work with DEST on the include path.

Also writes DEST/sources.txt (the .cc files to compile, one a line, relative
to DEST) and DEST/VERSION (the program's version, project(VERSION) in the top
CMakeLists.txt).

Usage: copy-sources.py DEST
"""

import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The libraries whose link closure the bindings need.
TARGETS = ("batch_job", "settings")
# Compile definitions the build of the bindings handles itself: the expat
# feature test is repeated where the bindings are compiled; the other two
# belong to the Windows cross build.
HANDLED_DEFINES = {"ICD_EXPAT_REPARSE_DEFERRAL", "XML_STATIC", "XML_LARGE_SIZE"}
# What only a program's start-up calls (its arguments, printing to the
# terminal): a module or package never does, and R's check refuses compiled
# code that writes to standard output.
PROGRAM_ONLY = {"zd/os/ZdOsProcess_posix.cc", "zd/os/ZdOsProcess_win32.cc"}


def version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        match = re.search(r"project\(\s*icdo3to2\s+VERSION\s+([0-9.]+)", f.read())
    if not match:
        sys.exit("copy-sources.py: no project(icdo3to2 VERSION ...) in CMakeLists.txt")
    return match.group(1)


def library_sources():
    """The sources of TARGETS and every library they link, from CMake's file API."""
    with tempfile.TemporaryDirectory(prefix="icdo3to2-sources-") as build:
        query = os.path.join(build, ".cmake", "api", "v1", "query")
        os.makedirs(query)
        open(os.path.join(query, "codemodel-v2"), "w").close()
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DICD_BUILD_TESTS=OFF",
                        "-DICD_BUILD_GUI=OFF"], check=True, stdout=subprocess.DEVNULL)
        reply = os.path.join(build, ".cmake", "api", "v1", "reply")
        index = sorted(glob.glob(os.path.join(reply, "index-*.json")))[-1]
        with open(index, encoding="utf-8") as f:
            codemodel = json.load(f)["reply"]["codemodel-v2"]["jsonFile"]
        with open(os.path.join(reply, codemodel), encoding="utf-8") as f:
            configuration = json.load(f)["configurations"][0]
        targets = {}
        for entry in configuration["targets"]:
            with open(os.path.join(reply, entry["jsonFile"]), encoding="utf-8") as f:
                targets[entry["id"]] = json.load(f)
    by_name = {target["name"]: target for target in targets.values()}
    wanted, pending = set(), [by_name[name]["id"] for name in TARGETS]
    while pending:
        target_id = pending.pop()
        if target_id in wanted:
            continue
        wanted.add(target_id)
        pending.extend(dep["id"] for dep in targets[target_id].get("dependencies", []))
    sources = set()
    for target_id in wanted:
        target = targets[target_id]
        if target["type"] != "STATIC_LIBRARY":
            continue
        for group in target.get("compileGroups", []):
            for define in group.get("defines", []):
                name = define["define"].split("=")[0]
                if name not in HANDLED_DEFINES:
                    sys.exit(f"copy-sources.py: {target['name']} is compiled with -D{name}, "
                             "which the bindings' builds do not know yet")
        for source in target.get("sources", []):
            if not source.get("isGenerated") and source["path"] not in PROGRAM_ONLY:
                sources.add(source["path"])
    return sources


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    dest = os.path.abspath(sys.argv[1])
    sources = library_sources()
    sources.update(os.path.relpath(path, ROOT)
                   for path in glob.glob(os.path.join(ROOT, "bindings", "core", "*")))
    # Every header beside a source: includes that a target does not list.
    for folder in {os.path.dirname(path) for path in sources}:
        sources.update(os.path.relpath(path, ROOT)
                       for path in glob.glob(os.path.join(ROOT, folder, "*.h")))
    if os.path.isdir(dest):
        for top in {path.split("/")[0] for path in sources}:
            shutil.rmtree(os.path.join(dest, top), ignore_errors=True)
    for path in sorted(sources):
        os.makedirs(os.path.join(dest, os.path.dirname(path)), exist_ok=True)
        shutil.copy2(os.path.join(ROOT, path), os.path.join(dest, path))
    with open(os.path.join(dest, "sources.txt"), "w", encoding="utf-8") as f:
        f.writelines(path + "\n" for path in sorted(sources) if path.endswith(".cc"))
    with open(os.path.join(dest, "VERSION"), "w", encoding="utf-8") as f:
        f.write(version() + "\n")


if __name__ == "__main__":
    main()
