// writelog
