>DL;a
desc
AC(GT*
>DL;b
desc
ACAGT*
