# Prints the size of a freshly built static unferry: every kilobyte is typed
# characters when it has to be typed onto a machine.
file(SIZE ${FILE} bytes)
math(EXPR kib "(${bytes} + 512) / 1024")
message("unferry (${LABEL}, static, stripped): ${bytes} bytes (${kib} KiB)")
