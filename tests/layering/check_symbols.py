#!/usr/bin/env python3
"""Fails when a layer's library refers to a symbol that only a higher layer defines.

The include check sees the sources; this one sees the built libraries, so that a function
declared low and defined high (a link that only works because the program links all) is
caught too. Arguments: layer=path-of-a-static-library, lowest layer first; a layer built as
several libraries (parsimony and its kernels) is named once per library.
"""
import subprocess
import sys

from check_layers import ALLOWED


def symbols(library, *flags):
    out = subprocess.run(["nm", "-C", *flags, library], capture_output=True, text=True,
                         check=True).stdout
    return out.splitlines()


def main():
    libraries = {}
    for arg in sys.argv[1:]:
        layer, library = arg.split("=", 1)
        libraries.setdefault(layer, []).append(library)
    defined, undefined = {}, {}
    for layer, paths in libraries.items():
        defined[layer], undefined[layer] = set(), set()
        for library in paths:
            defined[layer] |= {line.split(" ", 2)[2] for line in symbols(library, "--defined-only")
                               if len(line.split(" ", 2)) == 3 and line.split(" ", 2)[1] in "TDBRVW"}
            undefined[layer] |= {line.split("U ", 1)[1] for line in symbols(library, "-u")
                                 if line.strip().startswith("U ")}
    faults = []
    for layer in libraries:
        for symbol in sorted(undefined[layer] - defined[layer]):
            owners = [other for other in libraries if symbol in defined[other]]
            if owners and not any(owner in ALLOWED[layer] for owner in owners):
                faults.append(f"vokr_{layer} uses {symbol}, defined in {', '.join(owners)}")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} upward symbol reference(s)")
        return 1
    print(f"symbols: {sum(map(len, libraries.values()))} libraries refer only to their own and lower layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
