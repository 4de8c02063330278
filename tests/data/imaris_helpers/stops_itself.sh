#!/bin/sh
# Stands in for a stopped Imaris reading program: it stops itself (SIGSTOP) before the
# real one would start, so the engine waits for a reply that never comes.
kill -STOP $$
exec "$QUILLMERE_TEST_IMARIS_HELPER" "$@"
