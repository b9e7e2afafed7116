#!/usr/bin/env bash
# Compares crc32 of a cached file (1 GiB by default) with reading it by
# `cat file > /dev/null`; best of five runs each.
#   bench/crc_vs_cat.sh BENCH_BINARY [SIZE_MIB]
set -euo pipefail
bench=${1:?usage: crc_vs_cat.sh BENCH_BINARY [SIZE_MIB]}
size_mib=${2:-1024}
runs=5

file=$(mktemp --tmpdir morvesk_crc_vs_cat.XXXXXX)
trap 'rm -f "$file"' EXIT
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$file"
cat "$file" > /dev/null  # into the page cache

best_cat_ns=0
for _ in $(seq $runs); do
  start=$(date +%s%N)
  cat "$file" > /dev/null
  elapsed=$(($(date +%s%N) - start))
  if ((best_cat_ns == 0 || elapsed < best_cat_ns)); then best_cat_ns=$elapsed; fi
done

# One line per repetition: name, wall time, unit, ...
best_crc_ms=$(MORVESK_BENCH_CRC_FILE="$file" "$bench" --benchmark_filter='^BM_Crc32GivenFile' \
  --benchmark_repetitions=$runs 2>/dev/null |
  awk '/^BM_Crc32GivenFile/ && !/_(mean|median|stddev|cv) / {print $2}' | sort -n | head -1)

awk -v size="$size_mib" -v runs="$runs" -v cat_ns="$best_cat_ns" -v crc_ms="$best_crc_ms" 'BEGIN {
  cat_ms = cat_ns / 1e6
  printf "file: %d MiB in the page cache, best of %d runs\n", size, runs
  printf "cat > /dev/null: %7.1f ms\n", cat_ms
  printf "crc32:           %7.1f ms\n", crc_ms
  printf "crc32 / cat:     %7.2f\n", crc_ms / cat_ms
}'
