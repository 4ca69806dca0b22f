#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/app_error.h"
#include "base/byte_source.h"

namespace veldrane {

// Reads comma-separated rows one at a time, leniently: a field is quoted only when it starts
// with a quotation mark; inside quotes commas and line ends belong to the field and "" is one
// quotation mark; text after a closing quote joins the field; a quotation mark inside an
// unquoted field is plain text; an unclosed quote ends at the end of the input. Records end at
// CR, LF or CRLF; blank lines give no row; a UTF-8 byte-order mark at the very start is skipped.
// Every field must be UTF-8.
class CsvRowReader {
 public:
  explicit CsvRowReader(ByteSource& in) : in_(in) {}

  // The next row into `fields`: true, or false at the end of the input; the reader's message
  // on a read error or a field that is not UTF-8.
  tl::expected<bool, std::string> next(std::vector<std::string>& fields);

 private:
  // The next byte, or -1 at the end; a read error ends the input and is remembered.
  int get();

  ByteSource& in_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(64 * 1024);
  std::size_t at_ = 0;
  std::size_t filled_ = 0;
  bool started_ = false;
  bool at_end_ = false;
  std::string read_error_;
  std::uint64_t line_ = 1;
  bool after_cr_ = false;
};

// The name a row gives: its second field when it has two or more, else its first, without
// White_Space at either end; empty when the row gives none.
std::string_view csv_row_name(const std::vector<std::string>& fields);

// Validation "Failed to read CSV: {}" when the file cannot be opened, "CSV parse error: {}" when
// reading fails part-way; the names of the usable rows otherwise.
Result<std::vector<std::string>> import_csv_names_body(const std::filesystem::path& path);
// The names of a CSV list's bytes; a read error is "CSV parse error: {}" as above.
Result<std::vector<std::string>> read_csv_names(ByteSource& source);

}  // namespace veldrane
