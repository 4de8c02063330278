#!/bin/sh
# Announces a reply of 900 MiB (no more than a scene can give), sends four bytes of it
# and stops itself (SIGSTOP): the rest never comes.
printf 'QMIR\001\000\000\000\000\000\100\070\000\000\000\000four'
kill -STOP $$
