// sanei_config
