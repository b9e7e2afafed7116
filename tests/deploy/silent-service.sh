#!/bin/sh
# Stands in for morvesk-service: it says it listens, which serve.sh waits
# for, but never does, so nginx finds no instance to pass a post to.
echo "morvesk-service listening on http://127.0.0.1:0" >&2
exec sleep 600
