# Writes the desktop entry ENTRY_OUTPUT from ENTRY_TEMPLATE for the executable EXECUTABLE. Run
# at install time, when the executable's final path (prefix included) is known.
#
# Exec= holds the path quoted as desktop entries require: inside double quotes a backslash, a
# double quote, a backtick and a dollar sign take a backslash; a literal percent sign is written
# "%%"; then the value is escaped as every string of the file is (a backslash doubled, a newline,
# tab or carriage return as \n, \t, \r). So a prefix with spaces or any of those characters starts.
# Desktops built on GLib list an entry only if the program of Exec= exists, and they look for it
# before turning "%%" into "%": an executable whose path has a percent sign is therefore started
# by sh, which they find, with its path as sh's $0. Not by env: env takes any argument holding "="
# for a variable to set, even after "--", and would start nothing for a path like /home/a=b/.

string(REPLACE "\\" "\\\\" quoted "${EXECUTABLE}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
set(exec "\"${quoted}\"")
if(EXECUTABLE MATCHES "%")
  set(exec "sh -c \"exec \\\"\\$0\\\"\" ${exec}")
endif()
string(REPLACE "%" "%%" exec "${exec}")
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "\n" "\\n" exec "${exec}")
string(REPLACE "\t" "\\t" exec "${exec}")
string(REPLACE "\r" "\\r" exec "${exec}")

set(VELDRANE_EXEC "${exec}")
configure_file("${ENTRY_TEMPLATE}" "${ENTRY_OUTPUT}" @ONLY)
