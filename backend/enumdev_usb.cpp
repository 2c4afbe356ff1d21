// enumdev_usb
