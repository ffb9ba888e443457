#!/usr/bin/python3
"""Simulates DNA under the multispecies coalescent with Jukes-Cantor mutation: gene trees by
DendroPy's contained coalescent on a species tree whose branch lengths are in coalescent units
(2N generations, one coalescence per pair per unit), one gene tree per site (unlinked sites),
then a JC site on the gene tree with branch lengths theta x T / 2.

Usage: simulate_msc_jc.py SPECIES_NEWICK LINEAGES SITES THETA SEED OUT.nex
Writes a NEXUS file with the data, a taxon partition 'species' (when LINEAGES > 1) and a
'begin vokr' block that reads the species tree (rooted, with its ages as branch lengths)."""
import sys

import dendropy
import numpy as np
from dendropy.simulate import treesim


def main():
    newick, lineages, sites, theta, seed, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), \
        float(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
    rng = np.random.default_rng(seed)
    import random
    pyrng = random.Random(seed)
    species_tree = dendropy.Tree.get(data=newick, schema='newick', rooting='force-rooted')
    species = [t.label for t in species_tree.taxon_namespace]
    genes = dendropy.TaxonNamespace()
    mapping = {}
    names = []
    for sp in species_tree.taxon_namespace:
        for k in range(lineages):
            name = sp.label if lineages == 1 else '%s_%d' % (sp.label, k + 1)
            taxon = genes.require_taxon(label=name)
            mapping.setdefault(sp, []).append(taxon)
            names.append(name)
    gene_map = dendropy.TaxonNamespaceMapping(domain_taxon_namespace=genes, range_taxon_namespace=species_tree.taxon_namespace,
                                              mapping_dict={t: sp for sp, ts in mapping.items() for t in ts})
    for edge in species_tree.postorder_edge_iter():
        edge.pop_size = 1.0
        if edge.length is None:
            edge.length = 0.0
    index = {n: i for i, n in enumerate(names)}
    columns = np.zeros((len(names), sites), dtype=np.int8)
    for s in range(sites):
        gene = treesim.contained_coalescent_tree(species_tree, gene_map, default_pop_size=1.0, rng=pyrng)
        state = {}
        for node in gene.preorder_node_iter():
            if node.parent_node is None:
                state[node] = rng.integers(4)
            else:
                length = theta * node.edge.length / 2.0
                if rng.random() < 0.75 * (1.0 - np.exp(-4.0 * length / 3.0)):
                    # A change to one of the three other states.
                    state[node] = (state[node.parent_node] + 1 + rng.integers(3)) % 4
                else:
                    state[node] = state[node.parent_node]
            if node.is_leaf():
                columns[index[node.taxon.label], s] = state[node]
    with open(out, 'w') as f:
        f.write('#NEXUS\n\nbegin data;\n  dimensions ntax=%d nchar=%d;\n  format datatype=dna;\n  matrix\n' %
                (len(names), sites))
        for i, n in enumerate(names):
            f.write('  %s %s\n' % (n, ''.join('ACGT'[c] for c in columns[i])))
        f.write('  ;\nend;\n')
        if lineages > 1:
            f.write('\nbegin sets;\n  taxpartition species = %s;\nend;\n' % ', '.join(
                '%s: %s' % (sp, ' '.join(t.label for t in mapping[species_tree.taxon_namespace.get_taxon(sp)]))
                for sp in species))
            f.write('\nbegin vokr;\n  speciesTree taxpartition=species %s\nend;\n' % newick.strip())
        else:
            f.write('\nbegin trees;\n  tree true = [&R] %s\nend;\n' % newick.strip())


if __name__ == '__main__':
    main()
