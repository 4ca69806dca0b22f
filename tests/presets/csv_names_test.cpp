/*
 * Checks that importing names from CSV yields one trimmed name per usable row. Parameterized cases
 * feed in-memory text through read_csv_names and compare the whole name list. Fault cases compare
 * the full error text that outcome returns. The remaining tests go through the file-based bodies,
 * import_csv_names_body and import_csv_names, for open, read and extension failures, or drive
 * CsvRowReader row by row with csv_row_name. Together the cases fix the rules: take the second
 * field when a row has one, else its only field; drop rows whose name is blank after trimming; let
 * quoted fields hold commas, doubled quotes and line breaks; fail the whole read on any invalid
 * UTF-8.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/byte_source.h"
#include "commands/preset_commands.h"
#include "file_helpers.h"
#include "presets/csv_names.h"
#include "session_fixture.h"
#include "system_text.h"

namespace veldrane {
namespace {

namespace fs = std::filesystem;
using fixture::TempDir;
using Names = std::vector<std::string>;

// One input text and the exact names expected from it. The name member also becomes the gtest case
// name, through the lambda that closes the instantiation.
struct CsvCase {
  const char* name;
  std::string content;
  Names names;
};

class CsvNamesTest : public ::testing::TestWithParam<CsvCase> {};

// On failure, the streamed message is the error's full text, so a broken case shows its cause.
// Comparing whole vectors makes both order and count matter.
TEST_P(CsvNamesTest, AnswersOneTrimmedNamePerUsableRow) {
  MemorySource source(GetParam().content);
  auto names = read_csv_names(source);
  ASSERT_TRUE(names) << names.error().full_text();
  EXPECT_EQ(*names, GetParam().names);
}

// HeaderIsData shows there is no header detection: "Channel,Name" yields "Name". In
// MixedFieldCounts, "Tom" alone yields itself, while the four-field row still takes its second
// field. In TextAfterClosingQuote, "ab" followed by cd joins to abcd, and the doubled quote in the
// second row becomes one quote, giving x"y. OtherCharactersKept shows that a byte order mark
// inside a field, not at the start of input, is kept. TabSeparatedIsNotSplit keeps each tab row
// whole and trims only the trailing tab.
INSTANTIATE_TEST_SUITE_P(
    Cases, CsvNamesTest,
    ::testing::Values(
        CsvCase{"SecondField", "1,Kick\n2,Snare\n", {"Kick", "Snare"}},
        CsvCase{"OneNamePerLine", "Kick\n  Snare  \nHi Hat", {"Kick", "Snare", "Hi Hat"}},
        CsvCase{"HeaderIsData", "Channel,Name\n1,Kick", {"Name", "Kick"}},
        CsvCase{"MixedFieldCounts", "1,Kick\n2,Snare,extra,more\nTom\n", {"Kick", "Snare", "Tom"}},
        CsvCase{"EmptySecondFieldSkipped", "1,Kick\n3,,x\n4,Tom\n5,\n", {"Kick", "Tom"}},
        CsvCase{"BlankLinesAndBlankRows", "\n\r\n1,Kick\n   \n\n\r\n\t,  \n2,Snare\n\n", {"Kick", "Snare"}},
        CsvCase{"QuotedComma", "1,\"Kick, inner\"\n2,\"say \"\"hi\"\"\"\n", {"Kick, inner", "say \"hi\""}},
        CsvCase{"QuotedLineEnd", "1,\"two\r\nlines\"\n2,x", {"two\r\nlines", "x"}},
        CsvCase{"TextAfterClosingQuote", "1,\"ab\"cd\n2,\"x\"\"\"y", {"abcd", "x\"y"}},
        CsvCase{"QuoteInsideUnquotedField", "1,a\"b\"\n", {"a\"b\""}},
        CsvCase{"UnclosedQuoteEndsAtEnd", "1,\"abc,\ndef", {"abc,\ndef"}},
        CsvCase{"QuotedEmptySkipped", "1,\"\"\n2,\"  \"\n3,B", {"B"}},
        CsvCase{"ByteOrderMark", "\xEF\xBB\xBF" "1,Kick\n2,Snare", {"Kick", "Snare"}},
        CsvCase{"ByteOrderMarkAlone", "\xEF\xBB\xBF", {}},
        CsvCase{"CarriageReturnsOnly", "1,a\r2,b\r\n3,c\r", {"a", "b", "c"}},
        CsvCase{"UnicodeBlanksTrimmed",
                "1,\t\xC2\xA0Kick  Drum\xE3\x80\x80\xE2\x80\xAF \n2,\xC2\x85Snare\xE2\x80\xA8\x0B\x0C",
                {"Kick  Drum", "Snare"}},
        CsvCase{"OtherCharactersKept", "1,\xEF\xBB\xBFKick\xE2\x80\x8B", {"\xEF\xBB\xBFKick\xE2\x80\x8B"}},
        CsvCase{"TabSeparatedIsNotSplit", "1\tKick\n2\tSnare\t\n", {"1\tKick", "2\tSnare"}},
        CsvCase{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Input that must fail, with the exact full error text it must produce.
struct CsvFaultCase {
  const char* name;
  std::string content;
  std::string error;
};

class CsvFaultTest : public ::testing::TestWithParam<CsvFaultCase> {};

// outcome returns "ok" on success, so a case that wrongly succeeds fails this comparison. No names
// are inspected, because a fault fails the read as a whole.
TEST_P(CsvFaultTest, FailsAsAWholeWithoutPartialNames) {
  MemorySource source(GetParam().content);
  EXPECT_EQ(outcome(read_csv_names(source)), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CsvFaultTest,
    ::testing::Values(
        CsvFaultCase{"Latin1Name", "1,Kick\n2,Caf\xE9\n3,Tom",
                     "Validation error: CSV parse error: invalid UTF-8 in field 2 of the record on line 2"},
        CsvFaultCase{"Latin1InAnIgnoredField", "1,Kick,\xE9t\xE9",
                     "Validation error: CSV parse error: invalid UTF-8 in field 3 of the record on line 1"},
        CsvFaultCase{"Latin1AfterMultiLineField", "1,\"a\nb\"\r\n\r\n\xE9,x",
                     "Validation error: CSV parse error: invalid UTF-8 in field 1 of the record on line 4"}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing path fails at open, and the message carries the platform's own missing-file text,
// supplied by system_text.
TEST(CsvNames, AFileThatCannotBeOpenedFailsToRead) {
  TempDir dir;
  EXPECT_EQ(outcome(import_csv_names_body(dir / "none.csv")),
            "Validation error: Failed to read CSV: " + system_text::missing());
}

// A folder is refused with the platform's folder-as-file text, while a FIFO is refused by its
// kind, and that message names the path itself.
TEST(CsvNames, AFolderOrAFifoFailsToReadAtOnce) {
  TempDir dir;
  EXPECT_EQ(outcome(import_csv_names_body(dir.path())),
            "Validation error: Failed to read CSV: " + system_text::folder_as_file());
#ifndef _WIN32  // FIFOs are a POSIX kind of file
  // The FIFO is made only where mkfifo exists. The read must refuse it as not a regular file
  // rather than wait on it.
  ASSERT_EQ(::mkfifo((dir / "names.csv").c_str(), 0600), 0);
  ::alarm(20);  // opening a FIFO without a writer would wait for one
  // The alarm armed just before ends the process if this call blocks while opening the FIFO, so a
  // hang becomes a failure. The alarm is cancelled right after the call.
  const auto names = import_csv_names_body(dir / "names.csv");
  ::alarm(0);
  EXPECT_EQ(outcome(names), "Validation error: Failed to read CSV: " + (dir / "names.csv").string() +
                                " is not a regular file");
#endif
}

// A failure while reading, after a successful open, is reported as a CSV parse error. That error
// carries the OS error text and number, not the "Failed to read CSV" prefix.
TEST(CsvNames, AReadErrorIsAParseError) {
  if (system_text::on_windows()) GTEST_SKIP() << "a regular file whose read fails is Linux's /proc/self/mem";
  // The process's memory file opens as a regular file, but reading its first page fails.
  EXPECT_EQ(outcome(import_csv_names_body("/proc/self/mem")),
            "Validation error: CSV parse error: Input/output error (os error 5)");
}

// 20000 rows of about 20 bytes each, such as 19,"name, 19" followed by CRLF, make roughly 400 KB
// of input. At that size, quoted fields with their commas and line ends cross read-buffer refills
// inside the reader.
TEST(CsvNames, RowsSpanningTheReadBufferKeepTheirFields) {
  std::string content;
  Names expected;
  for (int i = 0; i < 20000; ++i) {
    content += std::to_string(i) + ",\"name, " + std::to_string(i) + "\"\r\n";
    expected.push_back("name, " + std::to_string(i));
  }
  MemorySource in(content);
  // The reader is driven by hand here, not through read_csv_names, so every single row is checked
  // as it comes.
  CsvRowReader reader(in);
  std::vector<std::string> fields;
  Names names;
  // next fills fields and answers an expected bool. An error stops the test, false marks the end
  // of input, and true means a row was read. The same fields vector is reused on every call.
  while (true) {
    auto row = reader.next(fields);
    ASSERT_TRUE(row) << row.error();
    if (!*row) break;
    // Every row here has the form number,name, so csv_row_name takes the second field, and the
    // quoted comma stays inside the name.
    names.emplace_back(csv_row_name(fields));
  }
  EXPECT_EQ(names, expected);
}

// Only the extension decides: .tsv and .txt are refused even with valid CSV content, while
// NAMES.CSV is accepted, so the check ignores case. Each error names the resolved path rather than
// the path as given, which is why the expectation goes through system_text::resolved.
TEST(CsvNames, TheCommandBodyChecksTheExtension) {
  TempDir dir;
  write_bytes(dir / "names.tsv", "1,Kick");
  write_bytes(dir / "names.txt", "1,Kick");
  write_bytes(dir / "NAMES.CSV", "1,Kick");
  const fs::path canonical = system_text::resolved(dir.path());
  EXPECT_EQ(outcome(import_csv_names((dir / "names.tsv").string())),
            "Validation error: File extension not allowed for " + (canonical / "names.tsv").string());
  EXPECT_EQ(outcome(import_csv_names((dir / "names.txt").string())),
            "Validation error: File extension not allowed for " + (canonical / "names.txt").string());
  auto names = import_csv_names((dir / "NAMES.CSV").string());
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, Names{"Kick"});
}

}  // namespace
}  // namespace veldrane
