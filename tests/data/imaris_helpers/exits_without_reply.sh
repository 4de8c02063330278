#!/bin/sh
# Ends with no reply and the status the helper ends with when the library stopped on
# the file (as the sanitizers end it on a report).
exit 65
