#!/usr/bin/env python3
"""Fails when tree nodes (or the tree) carry untyped data words again.

Data that the subsystems hang on a node is a typed record of its own. This check reads the
trees layer's headers and fails on any member of TreeNode, Tree or a record they hold inline
that is an array of integer words or bytes (`uint64_t slots[7]`) or a `void *` data word.
"""
import pathlib
import re
import sys

CHECKED = ("TreeNode", "Tree")

WORD_TYPES = (r"(?:unsigned\s+)?(?:char|short|int|long(?:\s+long)?)|unsigned|signed|u?int(?:8|16|32|64)_t|"
              r"u?intptr_t|size_t|std::byte|std::u?int(?:8|16|32|64)_t|Bits")
WORD_ARRAY = re.compile(r"^(?:const\s+)?(?:" + WORD_TYPES + r")\s+(\w+)\s*\[", re.S)
VOID_WORD = re.compile(r"\bvoid\s*\*")
STRUCT = re.compile(r"\bstruct\s+(\w+)\s*\{")
MEMBER_TYPE = re.compile(r"^(?:const\s+)?(\w+)\s+\w+\s*$")


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def struct_bodies(text):
    """Every struct defined in text, by name: the text between its braces."""
    bodies = {}
    for m in STRUCT.finditer(text):
        depth, i = 1, m.end()
        while depth and i < len(text):
            depth += {"{": 1, "}": -1}.get(text[i], 0)
            i += 1
        bodies[m.group(1)] = text[m.end():i - 1]
    return bodies


def members(body):
    """The member declarations of a struct body (nested bodies and functions left out)."""
    flat, depth = [], 0
    for ch in body:
        if ch == "{":
            depth += 1
        elif ch == "}":
            depth -= 1
        elif depth == 0:
            flat.append(ch)
    declarations = [d.strip() for d in "".join(flat).split(";") if d.strip()]
    return [d for d in declarations if "(*" in d or "(" not in d]


def faults_in(headers):
    """headers: {file name: text}. Returns the faults found, one line each."""
    bodies, where = {}, {}
    for name, text in headers.items():
        for struct, body in struct_bodies(strip_comments(text)).items():
            bodies[struct], where[struct] = body, name
    faults, seen, queue = [], set(), [s for s in CHECKED if s in bodies]
    while queue:
        struct = queue.pop(0)
        if struct in seen:
            continue
        seen.add(struct)
        for decl in members(bodies[struct]):
            decl = " ".join(decl.split())
            if WORD_ARRAY.match(decl) or VOID_WORD.search(decl):
                faults.append(f"{where[struct]}: {struct} holds an untyped data word: {decl}")
            inline = MEMBER_TYPE.match(decl)
            if inline and inline.group(1) in bodies:
                queue.append(inline.group(1))
    return faults


def self_test():
    """The checker finds slot arrays and void* words on the node, the tree and a record."""
    headers = {
        "tree.h": "struct Record { double x; uint64_t spare[2]; };\n"
                  "struct TreeNode {\n  int32_t key;\n  uint64_t otherSlots[12]; // slots\n"
                  "  TreeNode *links[2];\n  Record record;\n  double value;\n};\n"
                  "struct Tree {\n  void *constraintData;\n  void (*freeData)(void *data);\n"
                  "  TreeNode *nodes;\n};\n",
    }
    found = faults_in(headers)
    expected = ["tree.h: TreeNode holds an untyped data word: uint64_t otherSlots[12]",
                "tree.h: Tree holds an untyped data word: void *constraintData",
                "tree.h: Tree holds an untyped data word: void (*freeData)(void *data)",
                "tree.h: Record holds an untyped data word: uint64_t spare[2]"]
    if found != expected:
        print("self-test: the checker found", found, "instead of", expected)
        return False
    return True


def main():
    if not self_test():
        return 1
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2]
    trees = root / "src" / "trees"
    headers = {p.relative_to(root).as_posix(): p.read_text(errors="replace") for p in sorted(trees.glob("*.h"))}
    if "src/trees/tree.h" not in headers:
        print("src/trees/tree.h not found")
        return 1
    faults = faults_in(headers)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} untyped data word(s) on tree nodes")
        return 1
    print("tree nodes: every member is typed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
