# Writes INPUT's bytes as the body of veldrane::config::window_icon_png() into OUTPUT.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT} "// Generated from icons/icon.png.\n#include \"app_config.h\"\n\n"
  "namespace veldrane::config {\nnamespace {\nconstexpr unsigned char kIcon[] = {${bytes}};\n}\n"
  "std::span<const unsigned char> window_icon_png() { return kIcon; }\n}  // namespace veldrane::config\n")
