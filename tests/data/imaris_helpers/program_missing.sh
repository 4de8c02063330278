#!/bin/sh
# Hands over to a program that is not there: the shell ends with status 127.
exec /nonexistent/quillmere-imaris-reader "$@"
