// enumdev
