// sane_strstatus
