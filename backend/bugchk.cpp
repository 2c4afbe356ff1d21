// bugchk
