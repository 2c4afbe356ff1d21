// avahi
