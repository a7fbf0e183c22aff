// What one sub-command found out, independent of how it is shown: a titled list of named fields and
// an optional table of meter values. The renderers turn it into an aligned text table for people or
// one JSON object for machines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kel::tools {

// One scalar field. The key is the JSON member name, the label the text shown in a table.
struct ReportField {
  enum class Kind { Text, Integer, Real, Boolean };
  std::string key;
  std::string label;
  Kind kind = Kind::Text;
  std::string text;
  int64_t integer = 0;
  double real = 0.0;
  int precision = 3;  // digits after the point in tables
  bool boolean = false;
  std::string unit;
};

// One decoded meter value (energy register, instant quantity).
struct ReportValue {
  uint32_t type = 0;
  std::string name;  // short English name of the quantity
  uint32_t tariff = 0;
  bool tarificated = false;  // energies carry a tariff (0 = total); other quantities do not
  double value = 0.0;
  int precision = 3;  // digits after the point in tables; negative: up to three, as needed
  std::string unit;
};

// One cell of a report table: the text shown in tables and CSV, and the JSON literal of the same value.
struct ReportCell {
  std::string text;
  std::string json;
};

// A titled table of rows (profile records, events, schedule parts, display lists). In JSON it becomes an
// array of objects under key, one member per column key, plus the row's extra members (already JSON,
// starting with a comma) such as the full value list of a profile record.
struct ReportTable {
  std::string key;
  std::string title;
  std::vector<std::string> columnKeys;
  std::vector<std::string> columnLabels;
  std::vector<bool> rightAligned;
  std::vector<std::vector<ReportCell>> rows;
  std::vector<std::string> rowExtraJson;  // empty, or one entry per row

  void addColumn(const std::string& columnKey, const std::string& label, bool right = false);
  void addRow(std::vector<ReportCell> cells, std::string extraJson = "");
};

ReportCell textCell(const std::string& text);
ReportCell integerCell(int64_t value);
// Numbers shown with the given precision (negative: up to three decimals, as needed); JSON carries
// the full value; a NaN or infinity is "-" in tables and null in JSON.
ReportCell realCell(double value, int precision);

struct Report {
  std::string command;  // sub-command name, also the JSON "command" member
  std::string title;
  std::vector<ReportField> fields;
  std::vector<ReportValue> values;
  bool hasValues = false;  // show the values table (even when empty)
  std::vector<ReportTable> tables;

  void addText(const std::string& key, const std::string& label, const std::string& text);
  void addInteger(const std::string& key, const std::string& label, int64_t value, const std::string& unit = "");
  void addReal(const std::string& key, const std::string& label, double value, int precision,
               const std::string& unit = "");
  void addBoolean(const std::string& key, const std::string& label, bool value);
};

// A failed library call: the step that failed and the result code.
struct ReportError {
  std::string command;
  std::string step;
  uint32_t code = 0;
};

std::string renderTable(const Report& report);
std::string renderJson(const Report& report);
// The first table as comma-separated values with a header line (fields and values are left out).
std::string renderCsv(const Report& report);

// "kelmora: <command>: <step> failed: 0x8A020000 KEL_E_SILENCE (nothing arrived ...)".
std::string renderErrorText(const ReportError& error);
// {"command":...,"ok":false,"error":{"step":...,"code":"0x8A020000","name":...,"text":...}}
std::string renderErrorJson(const ReportError& error);

// JSON string literal with quotes, control characters and non-ASCII-safe escaping of '"' and '\\'.
std::string jsonString(const std::string& text);
// JSON number for a double; null for values JSON cannot carry (NaN, infinities).
std::string jsonNumber(double value);

}  // namespace kel::tools
