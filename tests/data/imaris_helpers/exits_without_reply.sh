#!/bin/sh
# Ends with a failure status and no reply, as the helper does when the sanitizers stop it.
exit 1
