#!/usr/bin/env python3
"""Fails when a low layer holds a slot named after a higher subsystem.

A lower layer tells the layers above what happened through its events, and asks them through
a provider record named in its own terms (data/analysis_services.h, trees/tree_criterion.h);
it never keeps a function pointer or hook named after a higher layer's function, such as
printLikelihoodSummary or freeQuartetData. The same holds for the analysis layers, which
reach the others only through those records: the distance code, which the likelihood code
builds on, names no likelihood slot, and neither it nor the parsimony code a slot of the
other. This check reads the headers of src/core, src/lang, src/data and src/trees, and of
src/parsimony, src/distance and src/likelihood, comments left out, and reports every declared
name that mentions a subsystem the layer may not use (a word of HIGHER, or of the layer's
entry in ANALYSIS_LAYERS, in camelCase or snake_case) when it is
  - a function pointer: a member, variable or parameter "(*name)(", or a type alias of one;
  - a virtual member function (a provider record's operation);
  - anything whose name has "hook" in it.
Event lists and plain functions are not checked: an event is named by what happened in the
lower layer, and an ordinary function of a low layer cannot call upward anyway (the include
and symbol checks see to that). Argument: the repository root.
"""
import pathlib
import re
import sys

LOW_LAYERS = ("core", "lang", "data", "trees")
# Words naming the subsystems above the trees layer (a plural counts as the word).
HIGHER = {"likelihood", "ml", "parsimony", "distance", "quartet", "species", "simulation",
          "search"}
# The analysis layers, each with the words of the subsystems it may not use: those above it
# and its peers (the likelihood code builds on the distance code).
ANALYSIS_LAYERS = {
    "parsimony": HIGHER - {"parsimony"},
    "distance": HIGHER - {"distance"},
    "likelihood": HIGHER - {"likelihood", "ml", "distance"},
}

COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
FUNCTION_POINTER = re.compile(r"\(\s*\*\s*([A-Za-z_]\w*)\s*\)\s*\(")
POINTER_ALIAS = re.compile(r"\busing\s+([A-Za-z_]\w*)\s*=[^;]*\(\s*\*\s*\)\s*\(")
VIRTUAL = re.compile(r"\bvirtual\b[^;{(]*?\b([A-Za-z_]\w*)\s*\(")
HOOK = re.compile(r"\b(\w*[Hh]ook\w*)\b")
WORD = re.compile(r"[A-Z]+(?=[A-Z][a-z])|[A-Z]?[a-z]+|[A-Z]+|\d+")


def higher_word(name, higher=HIGHER):
    """The subsystem of higher a name mentions, or None."""
    for word in WORD.findall(name):
        word = word.lower()
        for candidate in (word, word[:-1] if word.endswith("s") else None,
                          word[:-2] if word.endswith("es") else None):
            if candidate in higher:
                return candidate
    return None


def header_faults(text, where, higher=HIGHER):
    code = COMMENT.sub(lambda m: "\n" * m.group(0).count("\n"), text)
    faults = []
    for kind, pattern in (("function pointer", FUNCTION_POINTER), ("function pointer type", POINTER_ALIAS),
                          ("virtual operation", VIRTUAL), ("hook", HOOK)):
        for m in pattern.finditer(code):
            word = higher_word(m.group(1), higher)
            if word:
                line = code[: m.start(1)].count("\n") + 1
                faults.append(f"{where}:{line}: {kind} '{m.group(1)}' is named after {word}")
    return faults


def faults_under(src: pathlib.Path):
    faults = []
    layers = [(layer, HIGHER) for layer in LOW_LAYERS] + list(ANALYSIS_LAYERS.items())
    for layer, higher in layers:
        for path in sorted((src / layer).rglob("*.h")):
            faults += header_faults(path.read_text(errors="replace"), path.relative_to(src.parent).as_posix(),
                                    higher)
    return faults


def self_test():
    """The checker finds the slots of each kind and passes what a low layer may declare."""
    bad = """
struct AnalysisHooks {
  void (*freeQuartetData)(DataSet *dataSet);  // a slot
  int (*prepareParsimony)(DataSet *, int, bool);
};
using LikelihoodPrinter = void (*)();
class TreeCriterion { virtual void printLikelihoodSummary() = 0; };
void setSearchHook(int (*hook)());
"""
    good = """
// A comment may name likelihood or (*parsimonySlot)( freely.
using NodeStatesQuery = const NodeStateSource *(*)(const DataSet *dataSet);
struct DataEvents { EventList<void()> userDistancesRead; };
class TreeCriterion { virtual int evaluateAndRootTree(Tree *tree); virtual bool countsSteps() const; };
int (*stateSet)(const DataSet *dataSet, uint32_t node);
void setDataBlocksQuery(uint32_t (*query)());
"""
    found = [f.split(": ", 1)[1] for f in header_faults(bad, "bad.h")]
    expected = ["function pointer 'freeQuartetData' is named after quartet",
                "function pointer 'prepareParsimony' is named after parsimony",
                "function pointer type 'LikelihoodPrinter' is named after likelihood",
                "virtual operation 'printLikelihoodSummary' is named after likelihood",
                "hook 'setSearchHook' is named after search"]
    if found != expected or header_faults(good, "good.h"):
        print("self-test: the checker found", found, "and", header_faults(good, "good.h"),
              "instead of", expected, "and nothing")
        return False
    # The distance code names no likelihood slot; the likelihood code may name the distance's.
    distance_slot = "int (*likelihoodDistances)(DataSet *dataSet, DistanceMatrix &matrix);"
    found = [f.split(": ", 1)[1] for f in header_faults(distance_slot, "d.h", ANALYSIS_LAYERS["distance"])]
    expected = ["function pointer 'likelihoodDistances' is named after likelihood"]
    below = header_faults("void (*distanceStarts)(DataSet *dataSet);", "l.h", ANALYSIS_LAYERS["likelihood"])
    if found != expected or below:
        print("self-test: the checker found", found, "and", below, "instead of", expected, "and nothing")
        return False
    return True


def main():
    if not self_test():
        return 1
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2]
    faults = faults_under(root / "src")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
