// Reference values on the first nine taxa of phangorn's Laurasiatherian alignment that more
// than one test of the distance code checks against.
#pragma once

#include <vector>

namespace testing_support {

// Jukes-Cantor distances of the first nine taxa of phangorn's Laurasiatherian alignment:
// R 4 with ape 5.7, dist.dna(x, model = "JC69"), lower triangle in row order.
inline const std::vector<double> kJukesCantor = {
    0.20284521, 0.20532285, 0.05989442, 0.19423738, 0.07469018, 0.07573341, 0.20780869, 0.08978370, 0.09655093,
    0.08695251, 0.24786934, 0.21531605, 0.20573658, 0.20822380, 0.21364125, 0.26245651, 0.23786775, 0.23227311,
    0.23657297, 0.24133146, 0.19586937, 0.23056005, 0.20408301, 0.20160946, 0.19627792, 0.20615055, 0.16349456,
    0.17850889, 0.22885089, 0.21364125, 0.21113602, 0.21071930, 0.22289932, 0.19098402, 0.20284521, 0.16702351};

// Path lengths of ape 5.7's nj(dist.dna(x, model = "JC69")): cophenetic(), lower triangle in
// row order. Equal path lengths mean the same tree with the same branch lengths.
inline const std::vector<double> kApeNj = {
    0.20264514, 0.20123589, 0.05989442, 0.19775733, 0.07591642, 0.07450717, 0.20712047, 0.09285613, 0.09144687,
    0.08796832, 0.24579185, 0.22006002, 0.21865076, 0.21517221, 0.22453535, 0.26147126, 0.23573943, 0.23433017,
    0.23085162, 0.24021476, 0.19586937, 0.22698877, 0.20125694, 0.19984768, 0.19636913, 0.20573227, 0.16316202,
    0.17884143, 0.23548491, 0.20975307, 0.20834382, 0.20486526, 0.21422840, 0.18799214, 0.20367155, 0.16918906};

} // namespace testing_support
