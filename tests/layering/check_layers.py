#!/usr/bin/env python3
"""Fails when a lower layer includes or links a higher one, or a weak symbol appears.

The layers, lowest first: core, lang, data, trees, then parsimony, distance and
likelihood, search, species, program. Every #include "<folder>/..." in src/<layer> must
name a folder the layer may use, and every library's target_link_libraries in the
CMakeLists.txt files under src may name only the libraries of the layers below it. A
library vokr_<layer>_<part> (the parsimony kernels, say) belongs to its layer.
"""
import pathlib
import re
import sys

# What each layer may use besides itself.
ALLOWED = {
    "core": set(),
    "lang": {"core"},
    "data": {"core", "lang"},
    "trees": {"core", "lang", "data"},
    "parsimony": {"core", "lang", "data", "trees"},
    "distance": {"core", "lang", "data", "trees"},
    "likelihood": {"core", "lang", "data", "trees", "distance"},
    "search": {"core", "lang", "data", "trees", "parsimony", "distance", "likelihood"},
    "species": {"core", "lang", "data", "trees", "parsimony", "distance", "likelihood", "search"},
    "program": {"core", "lang", "data", "trees", "parsimony", "distance", "likelihood", "search",
                "species"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([A-Za-z_]+)/[^"]+"', re.M)
LINK = re.compile(r"target_link_libraries\(\s*vokr_([a-z]+)(?:_[a-z0-9]+)*\s+(?:PUBLIC|PRIVATE|INTERFACE)?([^)]*)\)",
                  re.S)
# A library named in a link list, by its layer (vokr_parsimony_kernels is parsimony's).
LINKED = re.compile(r"\bvokr_([a-z]+)(?:_[a-z0-9]+)*\b")


def include_faults(src: pathlib.Path):
    faults = []
    for folder in sorted(p for p in src.iterdir() if p.is_dir()):
        layer = folder.name
        if layer not in ALLOWED:
            faults.append(f"src/{layer}: a folder outside the known layers")
            continue
        for path in sorted(folder.rglob("*")):
            if path.suffix not in (".h", ".cpp", ".c", ".hpp"):
                continue
            for m in INCLUDE.finditer(path.read_text(errors="replace")):
                target = m.group(1)
                if target == layer or target not in ALLOWED:
                    continue
                if target not in ALLOWED[layer]:
                    line = path.read_text(errors="replace")[: m.start()].count("\n") + 1
                    faults.append(f"{path.relative_to(src.parent)}:{line}: {layer} includes {target}")
    return faults


WEAK = re.compile(r"__attribute__\s*\(\(\s*weak\b|#\s*pragma\s+weak\b")


def weak_symbol_faults(src: pathlib.Path):
    """One plug-in mechanism: a service not built yet is an ordinary function, never weak."""
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix in (".h", ".cpp", ".c") and WEAK.search(path.read_text(errors="replace")):
            faults.append(f"{path.relative_to(src.parent)}: a weak symbol")
    return faults


def test_include_faults(tests: pathlib.Path):
    """A layer's unit tests include only that layer and the ones below (and test support)."""
    faults = []
    for folder in sorted(p for p in tests.iterdir() if p.is_dir() and p.name in ALLOWED):
        layer = folder.name
        for path in sorted(folder.glob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            for m in INCLUDE.finditer(path.read_text(errors="replace")):
                target = m.group(1)
                if target != layer and target in ALLOWED and target not in ALLOWED[layer]:
                    faults.append(f"{path.relative_to(tests.parent)}: {layer} tests include {target}")
    return faults


def unit_test_link_faults(cmake: pathlib.Path):
    """Each vokr_unit_tests(name folder libs...) links the folder's own library alone."""
    faults = []
    for m in re.finditer(r"vokr_unit_tests\(\s*(\S+)\s+(\S+)([^)]*)\)", cmake.read_text()):
        layer, libs = m.group(2), re.findall(r"\bvokr_([a-z]+)\b", m.group(3))
        for lib in libs:
            if lib != layer:
                faults.append(f"tests/{cmake.name}: {m.group(1)} links vokr_{lib}")
    return faults


def link_faults(src: pathlib.Path):
    faults = []
    for cmake in sorted(src.rglob("CMakeLists.txt")):
        name = cmake.relative_to(src.parent).as_posix() if cmake.parent != src else cmake.name
        text = cmake.read_text()
        if "LINK_INTERFACE_MULTIPLICITY" in text:
            faults.append(f"{name}: LINK_INTERFACE_MULTIPLICITY lets libraries refer to each other both ways")
        for m in LINK.finditer(text):
            layer = m.group(1)
            if layer not in ALLOWED:
                continue
            for lib in LINKED.findall(m.group(2)):
                if lib != layer and lib in ALLOWED and lib not in ALLOWED[layer]:
                    faults.append(f"{name}: vokr_{layer} links vokr_{lib}")
    return faults


def self_test():
    """The checker itself finds an upward include and an upward link."""
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        (root / "src" / "data").mkdir(parents=True)
        (root / "src" / "trees").mkdir()
        (root / "src" / "data" / "x.cpp").write_text('#include "trees/y.h"\n#include "lang/z.h"\n')
        (root / "src" / "trees" / "y.h").write_text('#include "data/x.h"\n')
        (root / "src" / "trees" / "w.cpp").write_text('__attribute__((weak)) int f() { return 0; }\n')
        (root / "src" / "CMakeLists.txt").write_text(
            "target_link_libraries(vokr_data PUBLIC vokr_lang vokr_trees)\n")
        (root / "src" / "trees" / "kernels").mkdir()
        (root / "src" / "trees" / "kernels" / "CMakeLists.txt").write_text(
            "target_link_libraries(vokr_trees_kernels PUBLIC vokr_core vokr_search_parts)\n")
        faults = (include_faults(root / "src") + link_faults(root / "src") +
                  weak_symbol_faults(root / "src"))
    expected = ["src/data/x.cpp:1: data includes trees", "CMakeLists.txt: vokr_data links vokr_trees",
                "src/trees/kernels/CMakeLists.txt: vokr_trees links vokr_search",
                "src/trees/w.cpp: a weak symbol"]
    if faults != expected:
        print("self-test: the checker found", faults, "instead of", expected)
        return False
    return True


def main():
    if not self_test():
        return 1
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2]
    faults = (include_faults(root / "src") + link_faults(root / "src") +
              weak_symbol_faults(root / "src") +
              test_include_faults(root / "tests") +
              unit_test_link_faults(root / "tests" / "CMakeLists.txt"))
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} layering fault(s)")
        return 1
    print("layers: every include and link goes downwards")
    return 0


if __name__ == "__main__":
    sys.exit(main())
