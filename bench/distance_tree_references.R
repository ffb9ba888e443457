# The comparison behind distance_tree_references.sh for one matrix: ape's nj() and bionj() and
# phangorn's upgma() on vokr's matrix (relaxed PHYLIP, 12 decimals), PHYLIP neighbor's tree when
# there is one, against vokr's trees: the Robinson-Foulds distance and the largest difference of
# the lengths of the branches both trees hold. With a reference folder the peers' trees are
# written as split tables: one line per branch, the taxa below it as 0/1 in the matrix's order
# (unrooted trees: the side without the first taxon) and its length.
suppressMessages({ library(ape); library(phangorn) })
args <- commandArgs(TRUE)
dir <- args[1]; set <- args[2]; measure <- args[3]; refs <- if (length(args) > 3) args[4] else ""

readMatrix <- function(file) {
  lines <- readLines(file)
  n <- as.integer(lines[1])
  rows <- strsplit(trimws(lines[2:(n + 1)]), "[ \t]+")
  labels <- sapply(rows, `[`, 1)
  m <- t(sapply(rows, function(r) as.numeric(r[-1])))
  dimnames(m) <- list(labels, labels)
  m
}
m <- readMatrix(file.path(dir, "matrix.rphy"))
labels <- rownames(m)
d <- as.dist(m)

# Branches as "bits length", bits over the labels.
splitsOf <- function(tree, rooted) {
  tree <- if (rooted) tree else unroot(tree)
  n <- length(tree$tip.label)
  desc <- prop.part(tree)  # clades by internal node
  below <- function(node) if (node <= n) tree$tip.label[node] else tree$tip.label[desc[[node - n]]]
  out <- character(0)
  for (e in seq_len(nrow(tree$edge))) {
    tips <- below(tree$edge[e, 2])
    bits <- labels %in% tips
    if (!rooted && bits[1]) bits <- !bits
    out[paste(as.integer(bits), collapse = "")] <- sprintf("%.10f", tree$edge.length[e])
  }
  out
}
compare <- function(mine, theirs, rooted) {
  a <- splitsOf(mine, rooted); b <- splitsOf(theirs, rooted)
  common <- intersect(names(a), names(b))
  rf <- length(setdiff(names(a), names(b))) + length(setdiff(names(b), names(a)))
  diff <- if (length(common)) max(abs(as.numeric(a[common]) - as.numeric(b[common]))) else NA
  sprintf("RF %d, largest length difference %.2e", rf, diff)
}
readMine <- function(file) {
  tr <- read.nexus(file.path(dir, file))
  tr$tip.label <- gsub("'", "", gsub("_", " ", tr$tip.label))
  tr
}
clean <- function(tree) { tree$tip.label <- gsub("_", " ", tree$tip.label); tree }
labels <- gsub("_", " ", labels)
attr(d, "Labels") <- labels

peers <- list(nj = nj(d), bionj = bionj(d), upgma = upgma(d))
for (method in names(peers)) {
  rooted <- method == "upgma"
  mine <- readMine(paste0(method, ".tre"))
  cat(sprintf("%-12s %-7s %-6s vs %-8s %s\n", set, measure, method,
              if (method == "upgma") "phangorn" else "ape", compare(mine, peers[[method]], rooted)))
  if (nzchar(refs)) {
    s <- splitsOf(peers[[method]], rooted)
    writeLines(paste(names(s), s), file.path(refs, sprintf("%s_%s_%s.splits", set, measure, method)))
  }
}
# PHYLIP neighbor (neighbour joining, input order kept) on the same matrix under short names.
neighbor <- "/usr/lib/phylip/bin/neighbor"
if (file.exists(neighbor)) {
  short <- sprintf("s%d", seq_along(labels))
  rows <- sprintf("%-10s %s", short, apply(m, 1, function(r) paste(sprintf("%.12f", r), collapse = " ")))
  writeLines(c(as.character(length(labels)), rows), file.path(dir, "nbinput.phy"))
  system(sprintf("cd '%s' && rm -f outfile outtree && printf 'nbinput.phy\\nY\\n' | %s > /dev/null 2>&1", dir, neighbor))
  outtree <- file.path(dir, "outtree")
  if (file.exists(outtree)) {
    nb <- read.tree(outtree)
    nb$tip.label <- labels[match(nb$tip.label, short)]
    cat(sprintf("%-12s %-7s %-6s vs %-8s %s\n", set, measure, "nj", "neighbor", compare(readMine("nj.tre"), nb, FALSE)))
  }
}
