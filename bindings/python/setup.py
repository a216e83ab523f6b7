"""Builds icdo3to2._core from the program's own C++ sources.

In the project's tree the sources are copied into cpp/ first
(bindings/copy-sources.py: the libraries' sources as the project's CMake lists
them); an sdist carries that copy, so a wheel builds from it alone. zlib and
expat are the system's.
"""

import os
import subprocess
import sys

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

HERE = os.path.dirname(os.path.abspath(__file__))
COPY = os.path.join(HERE, "..", "copy-sources.py")
CPP = "cpp"

if os.path.exists(COPY) and os.path.exists(os.path.join(HERE, "..", "..", "CMakeLists.txt")):
    subprocess.run([sys.executable, COPY, os.path.join(HERE, CPP)], check=True)

with open(os.path.join(HERE, CPP, "VERSION"), encoding="utf-8") as f:
    VERSION = f.read().strip()
with open(os.path.join(HERE, CPP, "sources.txt"), encoding="utf-8") as f:
    SOURCES = [CPP + "/" + line.strip() for line in f if line.strip()]


def expat_has_reparse_deferral():
    """Whether expat.h declares XML_SetReparseDeferralEnabled (expat 2.6, and
    Debian's later security updates of 2.5), as the project's CMake asks."""
    for folder in ("/usr/include", "/usr/local/include", os.environ.get("EXPAT_INCLUDE_DIR", "")):
        header = os.path.join(folder, "expat.h")
        if folder and os.path.exists(header):
            with open(header, encoding="latin-1") as f:
                return "XML_SetReparseDeferralEnabled" in f.read()
    return False


macros = [("ICD_VERSION", '"%s"' % VERSION)]
if expat_has_reparse_deferral():
    macros.append(("ICD_EXPAT_REPARSE_DEFERRAL", None))

extension = Pybind11Extension(
    "icdo3to2._core",
    ["src/module.cc"] + SOURCES,
    include_dirs=[CPP],
    define_macros=macros,
    libraries=["z", "expat"],
    cxx_std=17,
    # No debug information: it triples the build's time and the wheel's size.
    extra_compile_args=["-g0"],
)

# Compile jobs: ICDO3TO2_BUILD_JOBS, else one a processor (at most 8).
ParallelCompile("ICDO3TO2_BUILD_JOBS", default=min(os.cpu_count() or 1, 8)).install()

setup(version=VERSION, ext_modules=[extension], cmdclass={"build_ext": build_ext})
