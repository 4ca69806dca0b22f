/*
 * Parses CSV bytes from a `ByteSource` into rows and pulls a name out of each row. `get` hands out
 * bytes from a 64 KiB buffer and refills it from the source, remembering end of input and any read
 * error. `next` runs a per-byte state machine over those bytes until a record ends, counting lines
 * as it goes, then checks every field for UTF-8. `read_csv_names` calls `next` until it returns
 * false and keeps each non-empty `csv_row_name`.
 */
#include "presets/csv_names.h"

#include <string_view>

#include "base/utf8.h"
#include "wav/reader/buffered_file.h"

namespace veldrane {

int CsvRowReader::get() {
  if (at_ == filled_) {
    if (at_end_) return -1;
    // A refill happens only once every buffered byte is used, and it always starts at the buffer's
    // front.
    auto n = read_up_to(in_, buffer_.data(), buffer_.size());
    at_ = 0;
    filled_ = n ? *n : 0;
    if (!n) read_error_ = n.error().message();
    // A read shorter than the buffer counts as the end, so no further read is made.
    if (!n || filled_ < buffer_.size()) at_end_ = true;
    if (filled_ == 0) return -1;
  }
  // The byte is returned as 0 to 255, so no byte can be mistaken for the -1 end value.
  return buffer_[at_++];
}

tl::expected<bool, std::string> CsvRowReader::next(std::vector<std::string>& fields) {
  enum class State { StartRecord, StartField, InField, InQuotes, QuoteInQuotes };
  fields.clear();
  if (!started_) {
    started_ = true;
    // The first read brings the file's first bytes into the buffer; a mark there is skipped.
    if (get() >= 0) {
      // Stepping back returns the byte `get` just consumed. Because this first fill starts at
      // offset 0, the buffer's front is the file's front.
      --at_;
      if (std::string_view(reinterpret_cast<const char*>(buffer_.data()), filled_).starts_with("\xEF\xBB\xBF")) {
        // Fewer than three bytes in the first fill can never match, so a short file is left as it
        // is.
        at_ = 3;
      }
    }
  }

  State state = State::StartRecord;
  // This is the line where the record begins. It moves forward past skipped blank lines, so error
  // messages name the record's first line.
  std::uint64_t record_line = line_;
  std::string field;
  const auto end_field = [&] {
    fields.push_back(std::move(field));
    field.clear();
  };
  bool ended = false;
  while (!ended) {
    const int c = get();
    if (c == '\r') {
      ++line_;
      after_cr_ = true;
    } else if (c == '\n') {
      if (!after_cr_) ++line_;
      after_cr_ = false;
    } else {
      after_cr_ = false;
    }
    if (c < 0) {
      if (!read_error_.empty()) return tl::unexpected(read_error_);
      // A read error wins over end of input. At the start of a record, end of input means there
      // are no more rows. Otherwise the pending field closes the last record, an unclosed quote
      // included.
      if (state == State::StartRecord) return false;
      end_field();
      break;
    }
    const bool line_end = c == '\r' || c == '\n';
    switch (state) {
      case State::StartRecord:
        // Blank lines are skipped here, and so is the LF of a CRLF, whose CR already ended the
        // previous record.
        if (line_end) {
          record_line = line_;
          break;
        }
        state = State::StartField;
        // The record's first byte is handled as the start of a field.
        [[fallthrough]];
      case State::StartField:
        if (c == '"') {
          state = State::InQuotes;
        } else if (c == ',') {
          end_field();
        } else if (line_end) {
          end_field();
          ended = true;
        } else {
          field += static_cast<char>(c);
          state = State::InField;
        }
        break;
      case State::InField:
        if (c == ',') {
          end_field();
          state = State::StartField;
        } else if (line_end) {
          end_field();
          ended = true;
        } else {
          // A quote inside an unquoted field is kept as plain text.
          field += static_cast<char>(c);
        }
        break;
      case State::InQuotes:
        if (c == '"') {
          state = State::QuoteInQuotes;
        } else {
          field += static_cast<char>(c);
        }
        break;
      // After a quote inside quotes, a second quote is a literal quote and anything else closes
      // the quoted part. For example, "a""b"c,d gives the fields a"bc and d.
      case State::QuoteInQuotes:
        if (c == '"') {
          field += '"';
          state = State::InQuotes;
        } else if (c == ',') {
          end_field();
          state = State::StartField;
        } else if (line_end) {
          end_field();
          ended = true;
        } else {
          field += static_cast<char>(c);
          state = State::InField;
        }
        break;
    }
  }
  // Fields are checked only after the whole record is read, and they are numbered from 1 in the
  // message.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!is_valid_utf8(fields[i])) {
      return tl::unexpected("invalid UTF-8 in field " + std::to_string(i + 1) + " of the record on line " +
                            std::to_string(record_line));
    }
  }
  return true;
}

std::string_view csv_row_name(const std::vector<std::string>& fields) {
  if (fields.empty()) return {};
  return trim_unicode_white_space(fields.size() >= 2 ? fields[1] : fields[0]);
}

Result<std::vector<std::string>> import_csv_names_body(const std::filesystem::path& path) {
  // The row reader buffers on its own, so the file is read without a buffer of its own.
  auto file = BufferedFile::open(path, 0, 0);
  if (!file) return fail(AppError::validation("Failed to read CSV: " + file.error().message()));
  return read_csv_names(*file);
}

Result<std::vector<std::string>> read_csv_names(ByteSource& source) {
  CsvRowReader reader(source);
  std::vector<std::string> names;
  std::vector<std::string> fields;
  while (true) {
    auto row = reader.next(fields);
    if (!row) return fail(AppError::validation("CSV parse error: " + row.error()));
    if (!*row) break;
    const std::string_view name = csv_row_name(fields);
    // The name is copied before the next call reuses `fields`; rows with an empty name add
    // nothing.
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

}  // namespace veldrane
