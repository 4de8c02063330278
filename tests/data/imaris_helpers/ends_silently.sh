#!/bin/sh
# Ends well (status 0) without a word of reply.
exit 0
