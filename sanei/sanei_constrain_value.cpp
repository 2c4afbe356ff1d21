// sanei_constrain_value
