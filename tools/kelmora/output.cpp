/*
 * Formats everything the tool prints: the JSON, table and CSV forms of values, whole reports,
 * streamed rows and a progress line on standard error. A command either fills a Report (fields
 * plus tables) and hands it to Output::report, which prints it as aligned text or as one JSON
 * object, or drives a RowStream through begin, then row for each row, then end, printing each line
 * as it comes. Each Cell carries its table, CSV and JSON text ready-made, so a row is formatted
 * once. Output::out and err first clear the progress line, and Output remembers whether a JSON
 * object was already written, so a later failure does not print a second one.
 */
#include "output.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace kel::tools {

// ---- Text forms ----------------------------------------------------------------------------------

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Uses 15 significant digits. NaN and infinity become null because JSON has no literal for them.
std::string jsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", value);
  return buf;
}

// A negative decimals count is treated as 0. A non-finite value prints "-" in tables.
std::string fixedText(double value, int decimals) {
  if (!std::isfinite(value)) return "-";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals < 0 ? 0 : decimals, value);
  // "-0.00" says nothing a zero does not.
  std::string out = buf;
  // The sign is removed only when nothing but '-', '0' and '.' remains. For example, -0.004 with 2
  // decimals prints "-0.00" and becomes "0.00", while "-0.01" keeps its sign.
  if (out[0] == '-' && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
  return out;
}

// Uses fixed decimals rather than jsonNumber's %.15g, so JSON shows the same digits as the table.
std::string jsonFixed(double value, int decimals) { return std::isfinite(value) ? fixedText(value, decimals) : "null"; }

namespace {

// gmtime_r splits the seconds into calendar fields with no time zone applied. It fails for values
// the platform's time_t or tm cannot hold, and callers then print "?".
bool fieldsOf(int64_t seconds, tm& fields) {
  const time_t t = static_cast<time_t>(seconds);
  return gmtime_r(&t, &fields) != nullptr;
}

}  // namespace

// Prints the fields as they stand, with no offset, because the seconds already count the meter's
// wall-clock time.
std::string tableTime(int64_t seconds) {
  tm f{};
  if (!fieldsOf(seconds, f)) return "?";
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour,
                f.tm_min, f.tm_sec);
  return buf;
}

// mktime reads the same fields as this computer's local time, and the difference gives the offset.
// For example, on a computer at UTC+2, the fields for 12:00 give an instant 7200 s earlier, so the
// suffix is "+02:00". tm_isdst = -1 lets mktime decide summer time. When mktime fails, the offset
// is 0 and the suffix is "+00:00".
std::string isoTime(int64_t seconds) {
  tm f{};
  if (!fieldsOf(seconds, f)) return "?";
  // The meter keeps local wall-clock time; the offset is this computer's for that wall-clock time.
  tm local = f;
  local.tm_isdst = -1;
  const time_t instant = mktime(&local);
  const int64_t offset = instant == static_cast<time_t>(-1) ? 0 : seconds - static_cast<int64_t>(instant);
  const int64_t minutes = std::llabs(offset) / 60;
  char buf[112];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02lld:%02lld", f.tm_year + 1900, f.tm_mon + 1,
                f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec, offset < 0 ? '-' : '+',
                static_cast<long long>(minutes / 60), static_cast<long long>(minutes % 60));
  return buf;
}

// The sign is dropped, so callers state the direction. Zero parts are left out. For example, 3725
// gives "1 h 2 min 5 s", 3600 gives "1 h", and 90061 gives "1 d 1 h" because minutes and seconds
// are dropped once a day is reached.
std::string durationText(int64_t seconds) {
  int64_t left = std::llabs(seconds);
  if (left == 0) return "0 s";
  const int64_t days = left / 86400;
  left %= 86400;
  const int64_t hours = left / 3600;
  left %= 3600;
  const int64_t minutes = left / 60;
  const int64_t rest = left % 60;
  std::string text;
  auto part = [&](int64_t value, const char* unit) {
    if (value == 0) return;
    text += (text.empty() ? "" : " ") + std::to_string(value) + " " + unit;
  };
  part(days, "d");
  part(hours, "h");
  // Beyond a day, minutes and seconds are noise.
  if (days == 0) {
    part(minutes, "min");
    part(rest, "s");
  }
  return text;
}

// A negative difference means the meter's clock is behind the computer's.
std::string clockDifference(int64_t meterMinusComputerSeconds) {
  if (meterMinusComputerSeconds == 0) return "in step";
  return std::string(meterMinusComputerSeconds < 0 ? "behind by " : "ahead by ") +
         durationText(meterMinusComputerSeconds);
}

// ---- Report --------------------------------------------------------------------------------------

Cell textCell(const std::string& text) { return Cell{text, text, jsonString(text)}; }
// An integer has the same text in all three forms.
Cell integerCell(int64_t value) { return Cell{std::to_string(value), std::to_string(value), std::to_string(value)}; }
// A non-finite value shows "-" in a table, an empty field in CSV and null in JSON.
Cell numberCell(double value, int decimals) {
  const std::string text = fixedText(value, decimals);
  return Cell{text, std::isfinite(value) ? text : "", jsonFixed(value, decimals)};
}
// The table shows the meter's wall-clock time without an offset; CSV and JSON carry the ISO form
// with this computer's offset.
Cell timeCell(int64_t seconds) { return Cell{tableTime(seconds), isoTime(seconds), jsonString(isoTime(seconds))}; }
// The table shows the name, while CSV and JSON carry the number, so machine output stays stable.
Cell namedCell(int64_t number, const std::string& name) {
  return Cell{name, std::to_string(number), std::to_string(number)};
}
Cell emptyCell() { return Cell{"-", "", "null"}; }

void ReportTable::addColumn(const std::string& columnKey, const std::string& label, bool right) {
  columnKeys.push_back(columnKey);
  columnLabels.push_back(label);
  rightAligned.push_back(right);
}

// Every row is resized to one cell per column: short rows are padded with emptyCell and long ones
// are cut. renderOneTable and renderJson index cells by column without checking, so columns must
// be added before any row.
void ReportTable::addRow(std::vector<Cell> cells) {
  cells.resize(columnKeys.size(), emptyCell());
  rows.push_back(std::move(cells));
}

namespace {

ReportField field(const std::string& key, const std::string& label, ReportField::Kind kind) {
  ReportField f;
  f.key = key;
  f.label = label;
  f.kind = kind;
  return f;
}

}  // namespace

void Report::addText(const std::string& key, const std::string& label, const std::string& text) {
  ReportField f = field(key, label, ReportField::Kind::Text);
  f.text = text;
  fields.push_back(f);
}

// When tableText is given, it replaces the number in the table and the unit is not appended (see
// fieldTableText); JSON still gets the integer.
void Report::addInteger(const std::string& key, const std::string& label, int64_t value, const std::string& unit,
                        const std::string& tableText) {
  ReportField f = field(key, label, ReportField::Kind::Integer);
  f.integer = value;
  f.unit = unit;
  f.text = tableText;
  fields.push_back(f);
}

void Report::addNumber(const std::string& key, const std::string& label, double value, int decimals,
                       const std::string& unit) {
  ReportField f = field(key, label, ReportField::Kind::Number);
  f.number = value;
  f.decimals = decimals;
  f.unit = unit;
  fields.push_back(f);
}

void Report::addBoolean(const std::string& key, const std::string& label, bool value) {
  ReportField f = field(key, label, ReportField::Kind::Boolean);
  f.boolean = value;
  fields.push_back(f);
}

void Report::addTime(const std::string& key, const std::string& label, int64_t seconds) {
  ReportField f = field(key, label, ReportField::Kind::Time);
  f.integer = seconds;
  fields.push_back(f);
}

namespace {

// Width on a terminal: count UTF-8 lead bytes, not continuation bytes.
size_t displayWidth(const std::string& s) {
  // Counts the bytes that are not of the form 10xxxxxx, which is one per code point. For example,
  // "°C" is 3 bytes and counts as 2. Characters that take two terminal columns still count as one.
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Never cuts. A text at or beyond the width is returned whole, so one long cell pushes the rest of
// its line to the right.
std::string pad(const std::string& s, size_t width, bool right) {
  const size_t w = displayWidth(s);
  if (w >= width) return s;
  return right ? std::string(width - w, ' ') + s : s + std::string(width - w, ' ');
}

// The unit is appended only when the field has no text of its own, so a tableText given to
// addInteger, or any Text field, suppresses it.
std::string fieldTableText(const ReportField& f) {
  std::string out;
  switch (f.kind) {
    case ReportField::Kind::Text: out = f.text; break;
    case ReportField::Kind::Integer: out = f.text.empty() ? std::to_string(f.integer) : f.text; break;
    case ReportField::Kind::Number: out = fixedText(f.number, f.decimals); break;
    case ReportField::Kind::Boolean: out = f.boolean ? "yes" : "no"; break;
    case ReportField::Kind::Time: out = tableTime(f.integer); break;
  }
  if (!f.unit.empty() && f.text.empty()) out += " " + f.unit;
  return out;
}

// JSON ignores both the unit and tableText; an Integer is always the raw number, and a Time is the
// ISO text with this computer's offset.
std::string fieldJson(const ReportField& f) {
  switch (f.kind) {
    case ReportField::Kind::Text: return jsonString(f.text);
    case ReportField::Kind::Integer: return std::to_string(f.integer);
    case ReportField::Kind::Number: return jsonFixed(f.number, f.decimals);
    case ReportField::Kind::Boolean: return f.boolean ? "true" : "false";
    case ReportField::Kind::Time: return jsonString(isoTime(f.integer));
  }
  return "null";
}

// Labels are padded to the longest one, so the values line up in one column.
std::string renderFields(const std::vector<ReportField>& fields) {
  size_t labelWidth = 0;
  for (const auto& f : fields) labelWidth = std::max(labelWidth, displayWidth(f.label));
  std::string out;
  for (const auto& f : fields) out += "  " + pad(f.label, labelWidth, false) + "  " + fieldTableText(f) + "\n";
  return out;
}

// Drops the padding that the last column leaves at the end of the line, then adds the newline.
std::string trimmed(std::string line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

// Each column is as wide as its label or its widest cell. A table without rows prints only its
// title and "(none)", with no header line.
std::string renderOneTable(const ReportTable& table) {
  std::string out = "\n" + table.title + "\n";
  if (table.rows.empty()) return out + "  (none)\n";
  std::vector<size_t> width(table.columnLabels.size());
  for (size_t c = 0; c < width.size(); ++c) {
    width[c] = displayWidth(table.columnLabels[c]);
    for (const auto& r : table.rows) width[c] = std::max(width[c], displayWidth(r[c].table));
  }
  auto line = [&](auto cellText) {
    std::string l = " ";
    for (size_t c = 0; c < width.size(); ++c) l += " " + pad(cellText(c), width[c], table.rightAligned[c]);
    return trimmed(l);
  };
  out += line([&](size_t c) { return table.columnLabels[c]; });
  for (const auto& r : table.rows) out += line([&](size_t c) { return r[c].table; });
  return out;
}

// A field is quoted only when it holds a comma, a quote, CR or LF, and inner quotes are doubled.
// For example, a"b becomes "a""b".
std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace

std::string renderTable(const Report& report) {
  std::string out = report.title + "\n" + renderFields(report.fields);
  for (const auto& t : report.tables) out += renderOneTable(t);
  return out;
}

// "ok" is always true here, because failures go through Output::failure. Each table becomes an
// array of objects keyed by column key, and the cells' JSON texts are already encoded, so they are
// inserted as they are.
std::string renderJson(const Report& report) {
  std::string out = "{\"command\":" + jsonString(report.command) + ",\"ok\":true";
  for (const auto& f : report.fields) out += "," + jsonString(f.key) + ":" + fieldJson(f);
  for (const auto& t : report.tables) {
    out += "," + jsonString(t.key) + ":[";
    for (size_t r = 0; r < t.rows.size(); ++r) {
      out += r ? ",{" : "{";
      for (size_t c = 0; c < t.columnKeys.size(); ++c) {
        out += (c ? "," : "") + jsonString(t.columnKeys[c]) + ":" + t.rows[r][c].json;
      }
      out += "}";
    }
    out += "]";
  }
  return out + "}\n";
}

// ---- Progress ------------------------------------------------------------------------------------

Progress::Progress() : terminal_(isatty(STDERR_FILENO) == 1) {}

// Draws only when standard error is a terminal, so a redirected log gets no progress lines. "\r"
// returns to the start of the line and ESC[K erases what a longer earlier line left. The
// percentage is capped at 100 by min(done, total); for example, 30 of 120 gives 25%. With total 0,
// only the count is shown. The line is cut at 159 characters.
void Progress::update(const std::string& label, uint64_t done, uint64_t total, const std::string& unit) {
  if (!terminal_) return;
  char line[160];
  if (total > 0) {
    const unsigned percent = static_cast<unsigned>(std::min<uint64_t>(done, total) * 100 / total);
    std::snprintf(line, sizeof line, "\r%s: %llu/%llu %s (%u%%)\033[K", label.c_str(),
                  static_cast<unsigned long long>(done), static_cast<unsigned long long>(total), unit.c_str(), percent);
  } else {
    std::snprintf(line, sizeof line, "\r%s: %llu %s\033[K", label.c_str(), static_cast<unsigned long long>(done),
                  unit.c_str());
  }
  std::fputs(line, stderr);
  std::fflush(stderr);
  visible_ = true;
}

// Does nothing unless a progress line is showing, so Output can call it before every write.
void Progress::clear() {
  if (!visible_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  visible_ = false;
}

// ---- Rows ----------------------------------------------------------------------------------------

RowStream::RowStream(Output& output, std::string command, std::string title)
    : output_(output), command_(std::move(command)), title_(std::move(title)) {}

// Column widths are raised to their labels' widths and then fixed for the whole stream; later
// cells are padded to them but never cut. begun_ lets end tell whether a header was written. Table
// form prints the title and the fields before the column header, CSV prints only the header line,
// and JSON prints one header object.
void RowStream::begin(const std::vector<ReportField>& fields, const std::vector<Column>& columns) {
  columns_ = columns;
  for (auto& c : columns_) c.width = std::max<int>(c.width, static_cast<int>(displayWidth(c.label)));
  begun_ = true;
  std::string text;
  switch (output_.format()) {
    case Format::Table: {
      text = title_ + "\n" + renderFields(fields) + "\n";
      std::string l = " ";
      for (const auto& c : columns_) l += " " + pad(c.label, static_cast<size_t>(c.width), c.right);
      text += trimmed(l);
      break;
    }
    case Format::Csv:
      for (size_t c = 0; c < columns_.size(); ++c) text += (c ? "," : "") + csvField(columns_[c].label);
      text += "\n";
      break;
    case Format::Json: {
      text = "{\"kind\":\"header\",\"command\":" + jsonString(command_);
      for (const auto& f : fields) text += "," + jsonString(f.key) + ":" + fieldJson(f);
      text += ",\"columns\":[";
      for (size_t c = 0; c < columns_.size(); ++c) text += (c ? "," : "") + jsonString(columns_[c].key);
      text += "]}\n";
      break;
    }
  }
  output_.out(text);
}

// Cells missing at the end are filled in per form: "-" in a table, empty in CSV, null in JSON.
// extraJson is appended after the last column inside the row object, so a non-empty extra must
// begin with a comma.
void RowStream::row(const std::vector<Cell>& cells, const std::string& extraJson) {
  std::string text;
  switch (output_.format()) {
    case Format::Table: {
      std::string l = " ";
      for (size_t c = 0; c < columns_.size(); ++c) {
        const std::string& t = c < cells.size() ? cells[c].table : std::string("-");
        l += " " + pad(t, static_cast<size_t>(columns_[c].width), columns_[c].right);
      }
      text = trimmed(l);
      break;
    }
    case Format::Csv:
      for (size_t c = 0; c < columns_.size(); ++c) text += (c ? "," : "") + csvField(c < cells.size() ? cells[c].csv : "");
      text += "\n";
      break;
    case Format::Json:
      text = "{\"kind\":\"row\"";
      for (size_t c = 0; c < columns_.size(); ++c) {
        text += "," + jsonString(columns_[c].key) + ":" + (c < cells.size() ? cells[c].json : std::string("null"));
      }
      text += extraJson + "}\n";
      break;
  }
  ++rows_;
  output_.out(text);
}

// Does nothing if begin was never called. CSV gets no closing line. The JSON end line carries ok,
// the row count, truncated, and the interrupted and error members when they apply. jsonDone then
// stops Output::failure from printing a second object. Returns the number of rows written.
size_t RowStream::end(const Failure& failure, bool truncated) {
  if (!begun_) return rows_;
  if (output_.format() == Format::Table && rows_ == 0) output_.out("  (none)\n");
  if (output_.format() == Format::Json) {
    std::string text = "{\"kind\":\"end\",\"command\":" + jsonString(command_) + ",\"ok\":" +
                       (failure.ok() ? "true" : "false") + ",\"rows\":" + std::to_string(rows_) +
                       ",\"truncated\":" + (truncated ? "true" : "false");
    if (failure.exitCode == kExitInterrupted) text += ",\"interrupted\":true";
    if (!failure.ok()) text += ",\"error\":" + failureJson(failure);
    output_.out(text + "}\n");
    output_.jsonDone();
  }
  return rows_;
}

// ---- Output --------------------------------------------------------------------------------------

Output::Output(Format format) : format_(format) {}

// The progress line is cleared first so it does not mix with the output, and each write is flushed
// so streamed rows appear as they are read.
void Output::out(const std::string& text) {
  progress_.clear();
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

void Output::err(const std::string& text) {
  progress_.clear();
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// After a JSON report, jsonDone_ is set, so a later failure prints only its text on standard
// error.
void Output::report(const Report& report) {
  if (format_ == Format::Json) {
    out(renderJson(report));
    jsonDone_ = true;
  } else {
    out(renderTable(report));
  }
}

// The failure text always goes to standard error. A JSON object with "ok":false goes to standard
// output only if no JSON object was written before, so JSON output stays one object or one stream.
void Output::failure(const std::string& command, const Failure& failure, const std::string& extraJson) {
  err(failureText(command, failure));
  if (format_ == Format::Json && !jsonDone_) {
    out("{\"command\":" + jsonString(command) + ",\"ok\":false" + extraJson + ",\"error\":" + failureJson(failure) +
        "}\n");
  }
}

}  // namespace kel::tools
