>DL;seq_one
first test sequence, DNA
ACGTACGTAC GTTTAC-GCA
*
>DL;seq_two
second test sequence, DNA
ACGTACGAAC GTTTACGGCA*
>RL;seq_three
third, an RNA copy
ACGUACGAAC GUUUACGGCA
*
