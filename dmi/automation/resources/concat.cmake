# Joins the files IN (separated by |) into OUT, each followed by a line end.
string(REPLACE "|" ";" inputs "${IN}")
set(text "")
foreach(f IN LISTS inputs)
  file(READ "${f}" part)
  string(APPEND text "${part}\n")
endforeach()
file(WRITE "${OUT}.tmp" "${text}")
file(RENAME "${OUT}.tmp" "${OUT}")
