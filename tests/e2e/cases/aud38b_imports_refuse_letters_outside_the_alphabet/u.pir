>DL;a
desc
ACGU*
>DL;b
desc
ACGT*
