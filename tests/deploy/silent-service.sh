#!/bin/sh
# Stands in for morvesk-service: it says it listens, which serve.sh waits
# for, but never does, so nginx finds no instance to pass a post to.
echo "morvesk-service listening on fastcgi:nowhere" >&2
exec sleep 600
