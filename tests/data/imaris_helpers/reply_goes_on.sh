#!/bin/sh
# Announces an empty reply, then goes on writing.
printf 'QMIR\001\000\000\000\000\000\000\000\000\000\000\000and more'
