#!/bin/sh
# Announces a reply of 2^63 - 1 bytes, far more than any scene can give.
printf 'QMIR\001\000\000\000\377\377\377\377\377\377\377\177'
