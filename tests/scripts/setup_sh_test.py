"""scripts/setup.sh installs everything the build and the tests use.

The README's commands start with scripts/setup.sh on a fresh Debian 12
machine, which has Debian's required packages and git, ca-certificates and
sudo, nothing else. A development machine has much more, so a file the
project uses that setup.sh does not bring goes unnoticed there and breaks
the newcomer's first build. This test looks at what one build folder
(NORVANE_BUILD_DIR) really used:

- the headers the compiler read (the dependency records ninja keeps of the
  compiler's dependency files),
- the files the build took as inputs (fonts, CMake's package files),
- the libraries linked, and those the built programs load,
- the Python modules the tests import,
- the programs the build and the tests start,

maps each file to its Debian package (dpkg -S) and checks that the package
is one setup.sh names (scripts/setup.sh --list) or one those depend on, or
one every Debian machine has. It fails naming each file and its package.
The Windows stage's programs are checked the same way against what
scripts/windows/build_deps.sh installs, where that stage runs.

ctest runs it for each build folder, with NORVANE_SOURCE_DIR,
NORVANE_BUILD_DIR and NORVANE_PYTHON (the tests' interpreter) in its
environment.
"""

import ast
import functools
import importlib.util
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

SOURCE = Path(os.environ.get("NORVANE_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD = Path(os.environ.get("NORVANE_BUILD_DIR", SOURCE / "build" / "release"))
SETUP = SOURCE / "scripts" / "setup.sh"
WINDOWS_SETUP = SOURCE / "scripts" / "windows" / "build_deps.sh"

# A fresh machine beside Debian's required packages: the newcomer clones
# with git over https and runs the commands as root or with sudo.
FRESH_MACHINE = ("git", "ca-certificates", "sudo")

# The programs the tests start, as they find them (by name on the PATH, or
# the interpreter CMake found), and who starts them.
TEST_PROGRAMS = [
    ("python3", os.environ.get("NORVANE_PYTHON", "python3"),
     "the runner's, the tools' and the Python package's tests"),
    ("tshark", "tshark", "the runner's capture test (tests/host/apps/norvane_run_posix_test.cpp)"),
    ("node", "node", "the DBC test (tests/host/core/bus_dbc_test.cpp)"),
    ("npm", "npm", "scripts/setup.sh, for the DBC test's reader"),
    ("Xvfb", "Xvfb", "the window's tests under Xvfb (tests/host/apps/x11_wait.sh)"),
    ("xdpyinfo", "xdpyinfo", "tests/host/apps/x11_wait.sh"),
    ("xwininfo", "xwininfo", "tests/host/apps/x11_wait.sh"),
    ("xdotool", "xdotool", "the window's tests under Xvfb"),
    ("import", "import", "the window's tests' screenshots (ImageMagick)"),
    ("md5sum", "md5sum", "the window's tests under Xvfb"),
]
# The Python modules the tests start as programs (python3 -m ...).
STARTED_MODULES = ["pytest"]
# The Windows stage's programs (scripts/windows.sh), from build_deps.sh.
WINDOWS_PROGRAMS = [
    ("wine", "wine", "the Windows stage's tests"),
    ("wineserver", "wineserver", "tests/host/apps/norvane_sim_windows_e2e.sh"),
    ("x86_64-w64-mingw32-g++-posix", "x86_64-w64-mingw32-g++-posix", "the Windows stage's build"),
]


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


# --- packages --------------------------------------------------------------

@functools.lru_cache(maxsize=None)
def installed():
    """Installed package name -> (its Depends and Pre-Depends as groups of
    alternatives, the names it provides, whether every machine has it)."""
    out = run(["dpkg-query", "-W", "-f",
               "${db:Status-Abbrev}\t${Package}\t${Essential}\t${Priority}\t${Provides}\t"
               "${Pre-Depends}, ${Depends}\n"], check=True).stdout
    packages = {}
    for line in out.splitlines():
        status, name, essential, priority, provides, depends = line.split("\t")
        if not status.startswith("ii"):
            continue
        groups = []
        for group in depends.split(","):
            alternatives = [bare_name(a) for a in group.split("|") if bare_name(a)]
            if alternatives:
                groups.append(alternatives)
        provided = [bare_name(p) for p in provides.split(",") if bare_name(p)]
        old = packages.get(name, ([], [], False))  # one per architecture
        packages[name] = (old[0] + groups, old[1] + provided,
                          old[2] or essential == "yes" or priority == "required")
    return packages


def bare_name(relation):
    """'libc6 (>= 2.34)' or 'python3:any' -> the package's name."""
    return re.sub(r"\(.*?\)|\[.*?\]|<.*?>|:\S+", "", relation).strip()


@functools.lru_cache(maxsize=None)
def providers():
    by_name = {}
    for name, (_, provided, _) in installed().items():
        for p in provided:
            by_name.setdefault(p, []).append(name)
    return by_name


@functools.lru_cache(maxsize=None)
def apt_knows(name):
    """Whether apt could install the package (an alternative that is not
    installed here may still be the one apt picks on a fresh machine)."""
    return name in installed() or run(["apt-cache", "show", "--no-all-versions", name]).returncode == 0


@functools.lru_cache(maxsize=None)
def closure(roots):
    """What a fresh machine has after installing `roots` as apt does, as far
    as this machine can tell: the packages every machine has, `roots`, and
    what they depend on. A choice of alternatives is met by one already
    there, else by the first that apt knows; a virtual package by an
    installed provider."""
    packages = installed()
    chosen = {name for name, (_, _, base) in packages.items() if base}
    chosen |= {name for name in FRESH_MACHINE + tuple(roots) if apt_knows(name)}

    def met(alternative):
        return alternative in chosen or any(p in chosen for p in providers().get(alternative, []))

    while True:
        before = len(chosen)
        # First what has no choice, as far as it reaches; then each choice.
        todo = list(chosen)
        while todo:
            for group in packages.get(todo.pop(), ([], [], False))[0]:
                if len(group) == 1 and not met(group[0]):
                    pick = group[0] if group[0] in packages else next(iter(providers().get(group[0], [])), None)
                    if pick:
                        chosen.add(pick)
                        todo.append(pick)
        for name in sorted(chosen):
            for group in packages.get(name, ([], [], False))[0]:
                if len(group) > 1 and not any(met(a) for a in group):
                    pick = next((a for a in group if apt_knows(a)), None) or \
                        next((p for a in group for p in providers().get(a, [])), None)
                    if pick:
                        chosen.add(pick)
        if len(chosen) == before:
            return frozenset(chosen)


@functools.lru_cache(maxsize=None)
def listed(script):
    out = run([str(script), "--list"], check=True).stdout
    return tuple(line.strip() for line in out.splitlines() if line.strip())


def owners(paths):
    """Each path -> the packages that hold it (none for a file no package
    has). A path is asked for as given, with /usr and / swapped (merged
    /usr: dpkg knows a file by the place its package put it) and as the file
    it links to."""
    def forms(path):
        normal = os.path.normpath(path)
        out = [normal]
        for a, b in (("/usr/lib/", "/lib/"), ("/usr/bin/", "/bin/"), ("/usr/sbin/", "/sbin/"),
                     ("/usr/lib64/", "/lib64/")):
            if normal.startswith(a):
                out.append(b + normal[len(a):])
            elif normal.startswith(b):
                out.append(a + normal[len(b):])
        real = os.path.realpath(normal)
        if real != normal:
            out += forms(real) if real not in out else []
        return out

    candidates = {p: forms(p) for p in paths}
    asked = sorted({f for fs in candidates.values() for f in fs})
    found = {}
    for start in range(0, len(asked), 500):
        result = run(["dpkg-query", "-S"] + asked[start:start + 500])
        for line in result.stdout.splitlines():
            if line.startswith("diversion by") or ": " not in line:
                continue
            names, path = line.split(": ", 1)
            found.setdefault(path, set()).update(n.strip().split(":")[0] for n in names.split(","))
    return {p: next((found[f] for f in fs if f in found), set()) for p, fs in candidates.items()}


# --- what was used ---------------------------------------------------------

def ours(path):
    """A file of the project (its source tree, this build folder)."""
    real = os.path.realpath(path)
    return any(real == str(root) or real.startswith(str(root) + os.sep)
               for root in (SOURCE.resolve(), BUILD.resolve()))


@functools.lru_cache(maxsize=None)
def cache_entries():
    entries = {}
    for line in (BUILD / "CMakeCache.txt").read_text().splitlines():
        m = re.match(r"([A-Za-z_0-9]+):(\w+)=(.*)", line)
        if m:
            entries[m.group(1)] = (m.group(2), m.group(3))
    return entries


def headers():
    ninja = cache_entries()["CMAKE_MAKE_PROGRAM"][1]
    out = run([ninja, "-C", str(BUILD), "-t", "deps"], check=True).stdout
    files = {line.strip() for line in out.splitlines() if line.startswith("    ")}
    return [("header", f, f) for f in sorted(files) if os.path.isabs(f) and not ours(f)]


@functools.lru_cache(maxsize=None)
def ninja_statements():
    """The inputs of every build statement of build.ninja (and the files it
    includes) and the words of its link lines."""
    inputs, link = [], []
    todo = [BUILD / "build.ninja"]
    while todo:
        # Continuation lines joined; an escaped blank kept inside its word.
        text = todo.pop().read_text().replace("$\n", " ")
        for line in text.splitlines():
            words = [w.replace("\0", " ").replace("$:", ":") for w in line.replace("$ ", "\0").split()]
            if len(words) < 2:
                continue
            if words[0] in ("include", "subninja"):
                todo.append(BUILD / words[1])
            elif words[0] == "build":
                rule = next((i for i, w in enumerate(words) if w.endswith(":") and not w.endswith("$:")), None)
                if rule is not None:
                    inputs += words[rule + 2:]  # after the outputs and the rule's name
            elif words[:2] == ["LINK_LIBRARIES", "="]:
                link += words[2:]
    return inputs, link


def build_inputs():
    inputs, _ = ninja_statements()
    files = {f for f in inputs if os.path.isabs(f) and not ours(f) and os.path.exists(f)}
    return [("build input", f, f) for f in sorted(files)]


def linked_libraries():
    _, link = ninja_statements()
    compiler = cache_entries()["CMAKE_CXX_COMPILER"][1]
    uses = set()
    for word in link:
        for piece in word.split(","):  # -Wl,--whole-archive,/path.a
            if os.path.isabs(piece) and not ours(piece) and os.path.exists(piece):
                uses.add((piece, piece))
            elif piece.startswith("-l") and len(piece) > 2:
                name = piece[2:]
                path = ""
                for suffix in (".so", ".a"):
                    found = run([compiler, f"-print-file-name=lib{name}{suffix}"]).stdout.strip()
                    if os.path.isabs(found):
                        path = found
                        break
                uses.add((piece, path))
    return [("linked library", name, path) for name, path in sorted(uses)]


def built_programs():
    for path in BUILD.rglob("*"):
        if path.is_file() and not path.is_symlink() and path.suffix not in (".o", ".a"):
            if os.access(path, os.X_OK) or ".so" in path.name:
                with open(path, "rb") as f:
                    if f.read(4) == b"\x7fELF":
                        yield path


def loaded_libraries():
    uses = set()
    for program in built_programs():
        out = run(["ldd", str(program)]).stdout
        for line in out.splitlines():
            words = line.split()
            if not words or words[0].startswith("linux-vdso") or "statically" in line:
                continue
            if "not found" in line:
                uses.add((f"{words[0]} (for {program.relative_to(BUILD)})", ""))
                continue
            path = words[2] if len(words) > 2 and words[1] == "=>" else words[0]
            if os.path.isabs(path) and not ours(path):
                uses.add((words[0], path))
    return [("loaded library", name, path) for name, path in sorted(uses)]


def imported_names():
    """The top-level modules the tests' Python files (and the package's,
    which the tests import) import, and those named in Python that the C++
    and shell tests run (python3 -c '...', a script they write)."""
    names = set(STARTED_MODULES)
    local = set()
    for root in (SOURCE / "tests", SOURCE / "host" / "python"):
        for path in root.rglob("*.py"):
            local.add(path.parent.name if path.name == "__init__.py" else path.stem)
            for node in ast.walk(ast.parse(path.read_text(), str(path))):
                if isinstance(node, ast.Import):
                    names.update(a.name.split(".")[0] for a in node.names)
                elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
                    names.add(node.module.split(".")[0])
        for path in list(root.rglob("*.cpp")) + list(root.rglob("*.sh")):
            for m in re.finditer(r"""(?:['"]|\\n)\s*import\s+([A-Za-z_]\w*(?:\s*,\s*[A-Za-z_]\w*)*)""",
                                 path.read_text()):
                names.update(n.strip() for n in m.group(1).split(","))
    return sorted(names - local - {"__future__"})


def python_modules():
    uses = []
    for name in imported_names():
        spec = importlib.util.find_spec(name)
        if spec is None:
            uses.append(("Python module", name, ""))
        elif spec.origin in (None, "built-in", "frozen"):
            continue  # inside the interpreter, or a namespace package
        elif not ours(spec.origin):
            uses.append(("Python module", name, spec.origin))
    return uses


def programs(table):
    uses = []
    for name, program, who in table:
        path = program if os.path.isabs(program) else shutil.which(program) or ""
        uses.append((f"program, started by {who}", name, path))
    return uses


def build_programs():
    """The programs CMake found (compilers, ninja, rsvg-convert, ...) and
    CMake itself."""
    uses = []
    for key, (kind, value) in sorted(cache_entries().items()):
        if (kind == "FILEPATH" or key in ("CMAKE_COMMAND", "CMAKE_CTEST_COMMAND")) and os.path.isabs(value) \
                and os.path.isfile(value) and os.access(value, os.X_OK) and ".so" not in value \
                and not ours(value):
            uses.append((f"program, found by the build as {key}", os.path.basename(value), value))
    return uses


# --- the check -------------------------------------------------------------

KINDS = {
    "headers": headers,
    "build inputs": build_inputs,
    "linked libraries": linked_libraries,
    "loaded libraries": loaded_libraries,
    "Python modules": python_modules,
    "test programs": lambda: programs(TEST_PROGRAMS),
    "build programs": build_programs,
}


@functools.lru_cache(maxsize=None)
def collected(kind):
    """What was used of `kind` as (what, name, file), and each file's packages."""
    uses = KINDS[kind]()
    return uses, owners(sorted({path for _, _, path in uses if path}))


NOT_FOUND = "(not found on this machine)"
NO_PACKAGE = "(from no Debian package)"


def problems(uses, owner, packages):
    """The uses whose files come from no package in `packages`, by the
    package they come from (or NOT_FOUND, NO_PACKAGE)."""
    by_package = {}
    for what, name, path in uses:
        holders = owner.get(path, set())
        shown = path if name == path else f"{path or name} ({what}: {name})" if path else f"{name} ({what})"
        if not path:
            by_package.setdefault(NOT_FOUND, []).append(shown)
        elif not holders:
            by_package.setdefault(NO_PACKAGE, []).append(shown)
        elif not holders & packages:
            by_package.setdefault(", ".join(sorted(holders)), []).append(shown)
    return by_package


def report(by_package, script=SETUP, shown=8):
    """One paragraph per package: its name and the files of it used."""
    lines = []
    for package, files in sorted(by_package.items()):
        if package in (NOT_FOUND, NO_PACKAGE):
            lines.append(package + ":")
        else:
            lines.append(f"{package}, which {script.relative_to(SOURCE)} does not install "
                         "(nor anything it installs depends on):")
        lines += ["  " + f for f in files[:shown]]
        if len(files) > shown:
            lines.append(f"  and {len(files) - shown} more")
    return "\n".join(lines)


pytestmark = pytest.mark.skipif(shutil.which("dpkg-query") is None, reason="not a Debian machine (no dpkg-query)")


@pytest.mark.parametrize("kind", KINDS)
def test_everything_used_comes_from_setup_sh(kind):
    uses, owner = collected(kind)
    assert uses, f"found no {kind} in {BUILD}: nothing to check"
    missing = problems(uses, owner, closure(listed(SETUP)))
    assert not missing, f"{kind} that a fresh machine would not have after scripts/setup.sh, " \
                        f"by package:\n{report(missing)}"


def test_windows_stage_programs_come_from_build_deps_sh():
    uses = programs(WINDOWS_PROGRAMS)
    if not all(path for _, _, path in uses):
        pytest.skip("the Windows stage does not run here (mingw-w64 or wine is not installed)")
    owner = owners(sorted({path for _, _, path in uses}))
    missing = problems(uses, owner, closure(listed(SETUP) + listed(WINDOWS_SETUP)))
    assert not missing, report(missing, WINDOWS_SETUP)


# A package left out of setup.sh's list shows: the files the build or the
# tests use that then come from no package a fresh machine would have are
# named with their packages (the package itself, or what it brought). The
# check is not one that whatever the machine has would satisfy.
@pytest.mark.parametrize("package, kind", [
    ("python3-dev", "headers"),             # Python.h, for the package's module
    ("nlohmann-json3-dev", "headers"),      # the installation's description files
    ("fonts-liberation2", "build inputs"),  # the faces embedded in the firmware
    ("python3-can", "Python modules"),      # the reader of our CAN logs
    ("python3-pil", "Python modules"),      # the package's screens as pictures
    ("tshark", "test programs"),            # the reader of our captures
    ("librsvg2-bin", "build programs"),     # the images rendered at build time
])
def test_a_package_left_out_of_setup_sh_is_named(package, kind):
    assert package in listed(SETUP)
    without = closure(tuple(p for p in listed(SETUP) if p != package))
    dropped = closure(listed(SETUP)) - without
    uses, owner = collected(kind)
    missing = problems(uses, owner, without)
    assert missing, f"without {package} nothing is missing"
    named = {p for holders in missing for p in holders.split(", ")}
    assert named <= dropped, f"without {package}:\n{report(missing)}"
