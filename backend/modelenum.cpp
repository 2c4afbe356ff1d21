// modelenum
