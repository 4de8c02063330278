#!/bin/sh
# Dies of a signal when descriptor 50 of the engine's process reached it; otherwise
# ends with a failure status and no reply.
if [ -e /proc/$$/fd/50 ]; then
  kill -SEGV $$
fi
exit 1
