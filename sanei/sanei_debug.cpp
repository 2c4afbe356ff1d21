// sanei_debug
