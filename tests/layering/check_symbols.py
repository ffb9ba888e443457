#!/usr/bin/env python3
"""Fails when a layer's library refers to a symbol that only a higher layer defines.

The include check sees the sources; this one sees the built libraries, so that a function
declared low and defined high (a link that only works because the program links all) is
caught too. Arguments: layer=path-of-its-static-library, lowest layer first.
"""
import subprocess
import sys

from check_layers import ALLOWED


def symbols(library, *flags):
    out = subprocess.run(["nm", "-C", *flags, library], capture_output=True, text=True,
                         check=True).stdout
    return out.splitlines()


def main():
    libraries = dict(arg.split("=", 1) for arg in sys.argv[1:])
    defined, undefined = {}, {}
    for layer, library in libraries.items():
        defined[layer] = {line.split(" ", 2)[2] for line in symbols(library, "--defined-only")
                          if len(line.split(" ", 2)) == 3 and line.split(" ", 2)[1] in "TDBRVW"}
        undefined[layer] = {line.split("U ", 1)[1] for line in symbols(library, "-u")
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
    print(f"symbols: {len(libraries)} libraries refer only to their own and lower layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
