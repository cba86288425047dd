# The inputs of the batch benchmarks, sourced by batch_bench.sh and
# batch_scale.sh (bench/run.py builds the same 1,000-edit batch in Python).

# make_lines FILE LINES: a file of LINES numbered lines.
make_lines() {
  awk -v n="$2" 'BEGIN { for (i = 1; i <= n; i++) printf "line %d of the benchmark file, some text to carry\n", i }' >"$1"
}

# make_mixed FILE LINES EDITS: a batch object of EDITS edits on FILE, spread
# evenly over its LINES lines, four kinds in turn: a replacement that grows
# (+1 line), a deletion of three lines (-3), an insertion (+1) and a
# replacement that shrinks (-1).
make_mixed() {
  awk -v f="$1" -v n="$2" -v e="$3" 'BEGIN {
    printf "{\"edits\":["
    step = int(n / e)
    for (k = 0; k < e; k++) {
      s = k * step + 1
      if (k) printf ","
      kind = k % 4
      if (kind == 0)      printf "{\"file\":\"%s\",\"start_line\":%d,\"end_line\":%d,\"new_text\":\"new %d\\nand more\"}", f, s, s, k
      else if (kind == 1) printf "{\"file\":\"%s\",\"start_line\":%d,\"end_line\":%d}", f, s, s + 2
      else if (kind == 2) printf "{\"file\":\"%s\",\"start_line\":%d,\"end_line\":%d,\"new_text\":\"inserted %d\"}", f, s, s - 1, k
      else                printf "{\"file\":\"%s\",\"start_line\":%d,\"end_line\":%d,\"new_text\":\"replaced %d\"}", f, s, s + 1, k
    }
    printf "]}"
  }'
}
