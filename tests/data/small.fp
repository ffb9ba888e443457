Allele frequencies written for the toNexus tests
4 3
popA popB popC popD
(A8,4F5.2)
Adh 2
Adh-F    0.50 1.00 0.50 0.25
Adh-S    0.50 0.00 0.50 0.75
Pgm 3
Pgm-1    1.00 0.00 0.00 0.00
Pgm-2    0.00 1.00 0.00 0.00
Pgm-3    0.00 0.00 0.00 1.00
Est 2
Est-1    1.00 1.00 0.00 0.00
Est-2    0.00 0.00 1.00 1.00
