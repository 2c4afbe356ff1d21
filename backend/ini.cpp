// ini
