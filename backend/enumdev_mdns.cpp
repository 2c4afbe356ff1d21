// enumdev_mdns
