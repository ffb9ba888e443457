# Reference values for the exact tree searches, from R's phangorn: writes the 12- and
# 9-taxon subsets of phangorn's Laurasiatherian alignment as NEXUS, then bab() on the first
# and the score distribution of every tree (allTrees() + parsimony()) of the second.
suppressMessages(library(phangorn))
data(Laurasiatherian)
out <- if (length(commandArgs(TRUE))) commandArgs(TRUE)[1] else "tests/data"
write_subset <- function(k, file) {
  sub <- subset(Laurasiatherian, 1:k)
  m <- as.character(sub)
  con <- file(file, "w")
  cat("#NEXUS\n[Provenance: R package phangorn, data(Laurasiatherian), first ", k,
      " taxa, all sites.]\nbegin data;\n  dimensions ntax=", k, " nchar=", ncol(m),
      ";\n  format datatype=dna missing=? gap=-;\n  matrix\n", sep = "", file = con)
  for (i in seq_len(k)) cat("  ", rownames(m)[i], " ", toupper(paste(m[i, ], collapse = "")), "\n", sep = "", file = con)
  cat("  ;\nend;\n", file = con)
  close(con)
  sub
}
l12 <- write_subset(12, file.path(out, "laurasiatherian12.nex"))
l9 <- write_subset(9, file.path(out, "laurasiatherian9.nex"))
t0 <- proc.time()[["elapsed"]]
trees <- bab(l12)
if (length(commandArgs(TRUE)) > 1) quit()
t1 <- proc.time()[["elapsed"]]
cat("bab(laurasiatherian12):", length(trees), "trees; length", unique(parsimony(trees, l12)),
    "; seconds", t1 - t0, "\n")
all9 <- allTrees(9, tip.label = names(l9))
scores <- parsimony(all9, l9)
cat("allTrees(9) + parsimony(): trees", length(scores), "min", min(scores), "max", max(scores),
    "mean", sprintf("%.6f", mean(scores)), "\n")
tab <- table(scores)
writeLines(c("# Scores of all 135135 unrooted trees of laurasiatherian9.nex: R phangorn allTrees(9) + parsimony().",
             paste(names(tab), as.integer(tab), sep = "\t")), file.path(out, "laurasiatherian9_allscores.txt"))
