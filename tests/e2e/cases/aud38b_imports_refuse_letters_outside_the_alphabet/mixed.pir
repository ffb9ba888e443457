>DL;a
desc
ACGU*
>RL;b
desc
ACGT*
