// avahi_client_core
