// How the tool shows what it read, shared by every family's commands:
//
// - Report: the answer of a command that reads one thing (identity, clock, tariff schedule): titled
//   fields and tables, printed at the end as an aligned text table or one JSON object.
// - RowStream: the answer of a command that reads rows (energy, instant values, events, profile):
//   the header first, every row the moment it is read, and a closing line. Tables, CSV and JSON
//   lines. The columns are fixed by the command before the first row, so a header never depends on
//   how many rows came, and rows already printed stay printed when the meter fails or Ctrl-C comes.
// - Progress: a line on standard error, redrawn in place, shown only when standard error is a
//   terminal.
//
// Times: tables show the meter's wall clock "YYYY-MM-DD HH:MM:SS"; JSON and CSV show ISO 8601 with
// this computer's UTC offset for that wall-clock time ("2026-03-09T00:30:00+01:00"). Numbers carry a
// fixed count of decimals per unit in every format; JSON and CSV carry numbers where tables show names.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "failure.h"

namespace kel::tools {

enum class Format { Table, Csv, Json };

// ---- Text forms ----------------------------------------------------------------------------------

// JSON string literal (quotes, backslashes and control characters escaped).
std::string jsonString(const std::string& text);
// A JSON number with the double's full precision; null for NaN and infinities.
std::string jsonNumber(double value);
// A number with a fixed count of decimals ("-" in tables, null in JSON for NaN and infinities).
std::string fixedText(double value, int decimals);
std::string jsonFixed(double value, int decimals);
// Date-time seconds (meter wall-clock fields, as Kel_DateTime counts them) as "YYYY-MM-DD HH:MM:SS".
std::string tableTime(int64_t seconds);
// The same as ISO 8601 with this computer's UTC offset at that wall-clock time.
std::string isoTime(int64_t seconds);
// A length of time for people, sign ignored: "13 s", "2 min 13 s", "1 d 3 h" (beyond a day without
// minutes and seconds); "0 s" for none.
std::string durationText(int64_t seconds);
// A clock difference for people: "in step", "ahead by 5 s", "behind by 2 min 13 s", "behind by 1 d 3 h".
std::string clockDifference(int64_t meterMinusComputerSeconds);

// ---- Report --------------------------------------------------------------------------------------

struct ReportField {
  enum class Kind { Text, Integer, Number, Boolean, Time };
  std::string key;    // JSON member
  std::string label;  // table label
  Kind kind = Kind::Text;
  std::string text;   // Text; for Integer/Time an optional table text replacing the number
  int64_t integer = 0;
  double number = 0.0;
  int decimals = 0;
  bool boolean = false;
  std::string unit;
};

// A cell of a report table or a stream row: the table text, the CSV text and the JSON literal.
struct Cell {
  std::string table;
  std::string csv;
  std::string json;
};
Cell textCell(const std::string& text);
Cell integerCell(int64_t value);
Cell numberCell(double value, int decimals);
Cell timeCell(int64_t seconds);
// A coded value: its name in tables, its number in CSV and JSON.
Cell namedCell(int64_t number, const std::string& name);
Cell emptyCell();  // "-" in tables, empty in CSV, null in JSON

struct ReportTable {
  std::string key;
  std::string title;
  std::vector<std::string> columnKeys;
  std::vector<std::string> columnLabels;
  std::vector<bool> rightAligned;
  std::vector<std::vector<Cell>> rows;
  void addColumn(const std::string& columnKey, const std::string& label, bool right = false);
  void addRow(std::vector<Cell> cells);
};

struct Report {
  std::string command;
  std::string title;
  std::vector<ReportField> fields;
  std::vector<ReportTable> tables;

  void addText(const std::string& key, const std::string& label, const std::string& text);
  void addInteger(const std::string& key, const std::string& label, int64_t value, const std::string& unit = "",
                  const std::string& tableText = "");
  void addNumber(const std::string& key, const std::string& label, double value, int decimals,
                 const std::string& unit = "");
  void addBoolean(const std::string& key, const std::string& label, bool value);
  void addTime(const std::string& key, const std::string& label, int64_t seconds);
};

std::string renderTable(const Report& report);
std::string renderJson(const Report& report);

// ---- Progress ------------------------------------------------------------------------------------

class Progress {
 public:
  Progress();
  bool shown() const { return terminal_; }
  // "label: done/total unit (percent %)", redrawn in place; total 0: without the share.
  void update(const std::string& label, uint64_t done, uint64_t total, const std::string& unit);
  // Erases the line (before anything else is written to the terminal).
  void clear();

 private:
  bool terminal_ = false;
  bool visible_ = false;
};

// ---- Rows ----------------------------------------------------------------------------------------

struct Column {
  std::string key;    // JSON member
  std::string label;  // table and CSV header
  int width = 0;      // table width (at least the label's)
  bool right = false;
};

class Output;

class RowStream {
 public:
  RowStream(Output& output, std::string command, std::string title);
  // Prints the title, the fields (tables), the header line (tables, CSV) or the header object (JSON).
  void begin(const std::vector<ReportField>& fields, const std::vector<Column>& columns);
  // Prints one row at once (flushed). extraJson: further members for the JSON object, starting with ",".
  void row(const std::vector<Cell>& cells, const std::string& extraJson = "");
  // Ends the stream: tables say "(none)" for no rows; JSON prints the closing object with ok, the row
  // count and the failure, if any. Returns the rows printed.
  size_t end(const Failure& failure, bool truncated = false);
  size_t rows() const { return rows_; }

 private:
  Output& output_;
  std::string command_;
  std::string title_;
  std::vector<Column> columns_;
  size_t rows_ = 0;
  bool begun_ = false;
};

// Where the tool writes: the format, standard output, and the progress line on standard error.
class Output {
 public:
  explicit Output(Format format);
  Format format() const { return format_; }
  Progress& progress() { return progress_; }
  // Writes text to standard output (after clearing the progress line) and flushes.
  void out(const std::string& text);
  // Writes a line to standard error (after clearing the progress line).
  void err(const std::string& text);
  // The answer of a one-object command, in the chosen format (CSV commands print rows only).
  void report(const Report& report);
  // A failure: the text on standard error; with JSON also {"command":..,"ok":false,"error":..} on
  // standard output unless a row stream already closed with it. extraJson: further members of that
  // object, starting with ",".
  void failure(const std::string& command, const Failure& failure, const std::string& extraJson = "");
  // The JSON answer is complete (a report, or a row stream's end line).
  void jsonDone() { jsonDone_ = true; }

 private:
  Format format_;
  Progress progress_;
  bool jsonDone_ = false;
};

}  // namespace kel::tools
