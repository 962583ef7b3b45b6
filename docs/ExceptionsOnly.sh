#!/bin/sh
# Doxygen's input filter for the headers of which the API reference shows only the exception
# classes (platform/SysUtils.h, platform/Classes.h): passes the namespace and every class
# named Exception or E..., with the // comment lines just above it turned into documentation,
# and blanks every other line, so that line numbers stay as they are.
exec awk '
  function flush(keep,   i, line) {
    for (i = 1; i <= n; i++) {
      line = held[i]
      sub(/^\/\/ ?/, "/// ", line)
      print (keep ? line : "")
    }
    n = 0
  }
  depth > 0 {
    print
    t = $0
    depth += gsub(/\{/, "", t)
    t = $0
    depth -= gsub(/\}/, "", t)
    next
  }
  /^\/\// { held[++n] = $0; next }
  /^class (Exception|E[A-Za-z]*) : public [A-Za-z:]+ \{/ {
    flush(1)
    print
    depth = 1
    next
  }
  /^namespace platform \{/ || /^\}  \/\/ namespace platform/ { flush(0); print; next }
  { flush(0); print "" }
  END { flush(0) }
' "$1"
