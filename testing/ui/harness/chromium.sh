#!/bin/sh
# Starts the browser the page tests drive. Started by a privileged user, Chromium raises its browser
# and GPU threads above every other process (nice -8); beside the rest of the suite on a small
# machine they then starve the tests whose programs must answer within set limits. Without the
# right to raise its priority it runs like everything else. An unprivileged user has no such right
# to drop, and starts it as it is.
browser=${BREVORA_CHROMIUM:-/usr/bin/chromium}
if setpriv --inh-caps=-sys_nice --bounding-set=-sys_nice true 2>/dev/null; then
  exec setpriv --inh-caps=-sys_nice --bounding-set=-sys_nice "$browser" "$@"
fi
exec "$browser" "$@"
