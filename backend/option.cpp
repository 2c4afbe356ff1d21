// option
