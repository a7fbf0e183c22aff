/*
 * Builds reports from fields and tables of cells and renders them as an aligned text table, as CSV
 * of the first table, or as one JSON object, and renders a failed result code as an error line or
 * an error object. Commands fill a Report through the add functions and the ReportTable column and
 * row calls, and the render functions read it only at the end. Each cell carries both its table
 * text and its JSON literal, so every format picks its own form from the same cell. Text widths
 * count UTF-8 characters rather than bytes, so labels with units such as "°C" still align.
 */
#include "report.h"

#include <kelmora/kelmora.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kel::tools {

// Each add function appends one field in call order, and the renderers keep that order; keys are
// not merged, so adding the same key twice repeats the JSON member.
void Report::addText(const std::string& key, const std::string& label, const std::string& text) {
  ReportField f;
  f.key = key;
  f.label = label;
  f.kind = ReportField::Kind::Text;
  f.text = text;
  fields.push_back(std::move(f));
}

void Report::addInteger(const std::string& key, const std::string& label, int64_t value, const std::string& unit) {
  ReportField f;
  f.key = key;
  f.label = label;
  f.kind = ReportField::Kind::Integer;
  f.integer = value;
  f.unit = unit;
  fields.push_back(std::move(f));
}

// The precision affects only the table text; JSON writes the value through jsonNumber.
void Report::addReal(const std::string& key, const std::string& label, double value, int precision,
                     const std::string& unit) {
  ReportField f;
  f.key = key;
  f.label = label;
  f.kind = ReportField::Kind::Real;
  f.real = value;
  f.precision = precision;
  f.unit = unit;
  fields.push_back(std::move(f));
}

void Report::addBoolean(const std::string& key, const std::string& label, bool value) {
  ReportField f;
  f.key = key;
  f.label = label;
  f.kind = ReportField::Kind::Boolean;
  f.boolean = value;
  fields.push_back(std::move(f));
}

// The three vectors grow together, so index c names the same column in each.
void ReportTable::addColumn(const std::string& columnKey, const std::string& label, bool right) {
  columnKeys.push_back(columnKey);
  columnLabels.push_back(label);
  rightAligned.push_back(right);
}

// Cells are padded or cut to the column count, so renderers may index every column. rowExtraJson
// starts only when the first row carries extra JSON: it is back-filled with empty strings so that
// index r matches rows[r]. For example, rows 0 to 2 without extra JSON and row 3 with it give four
// entries.
void ReportTable::addRow(std::vector<ReportCell> cells, std::string extraJson) {
  cells.resize(columnKeys.size());
  rows.push_back(std::move(cells));
  if (!extraJson.empty() || !rowExtraJson.empty()) {
    rowExtraJson.resize(rows.size() - 1);
    rowExtraJson.push_back(std::move(extraJson));
  }
}

namespace {

// Width on a terminal: count UTF-8 lead bytes, not continuation bytes.
size_t displayWidth(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so "°C", which is three bytes, counts
    // as 2.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string padRight(const std::string& s, size_t width) {
  size_t w = displayWidth(s);
  // Text that is already wider is returned whole, never cut.
  return w >= width ? s : s + std::string(width - w, ' ');
}

std::string padLeft(const std::string& s, size_t width) {
  size_t w = displayWidth(s);
  return w >= width ? s : std::string(width - w, ' ') + s;
}

// precision < 0: up to three decimals, trailing zeros dropped (energy counts are mostly whole).
std::string fixed(double value, int precision) {
  if (!std::isfinite(value)) return "-";
  char buf[64];
  // Worked: precision -1 turns 12.5 into "12.500" and then "12.5", 7 into "7", and 0 into "0";
  // precision 2 gives "12.50".
  std::snprintf(buf, sizeof buf, "%.*f", precision < 0 ? 3 : precision, value);
  std::string out = buf;
  if (precision < 0) {
    while (!out.empty() && out.back() == '0') out.pop_back();
    if (!out.empty() && out.back() == '.') out.pop_back();
  }
  return out;
}

// The unit follows after a space, e.g. 900 with unit "s" gives "900 s".
std::string fieldText(const ReportField& f) {
  std::string out;
  switch (f.kind) {
    case ReportField::Kind::Text: out = f.text; break;
    case ReportField::Kind::Integer: out = std::to_string(f.integer); break;
    case ReportField::Kind::Real: out = fixed(f.real, f.precision); break;
    case ReportField::Kind::Boolean: out = f.boolean ? "yes" : "no"; break;
  }
  if (!f.unit.empty()) out += " " + f.unit;
  return out;
}

std::string hexCode(uint32_t code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", code);
  return buf;
}

// Renders one titled table, or "(none)" when it has no rows. Each column is as wide as the widest
// of its label and cells; cells are padded left or right by the alignment flag, and trailing
// spaces are trimmed from every line.
std::string renderOneTable(const ReportTable& table) {
  std::string out = "\n" + table.title + "\n";
  if (table.rows.empty()) return out + "  (none)\n";
  std::vector<size_t> width(table.columnLabels.size());
  for (size_t c = 0; c < width.size(); ++c) {
    width[c] = displayWidth(table.columnLabels[c]);
    for (const auto& r : table.rows) width[c] = std::max(width[c], displayWidth(r[c].text));
  }
  auto line = [&](auto cellText) {
    std::string l = " ";
    for (size_t c = 0; c < width.size(); ++c) {
      const std::string& t = cellText(c);
      l += " " + (table.rightAligned[c] ? padLeft(t, width[c]) : padRight(t, width[c]));
    }
    while (!l.empty() && l.back() == ' ') l.pop_back();
    return l + "\n";
  };
  out += line([&](size_t c) -> const std::string& { return table.columnLabels[c]; });
  for (const auto& r : table.rows) out += line([&](size_t c) -> const std::string& { return r[c].text; });
  return out;
}

// A CSV field: quoted when it holds a separator, a quote or a line break.
std::string csvField(const std::string& text) {
  // Embedded quotes are doubled: He said "hi" becomes "He said ""hi""".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace

ReportCell textCell(const std::string& text) { return ReportCell{text, jsonString(text)}; }

ReportCell integerCell(int64_t value) { return ReportCell{std::to_string(value), std::to_string(value)}; }

// The table shows the rounded text, while JSON gets the unrounded number.
ReportCell realCell(double value, int precision) { return ReportCell{fixed(value, precision), jsonNumber(value)}; }

// Only the first table is written, as its labels and then the table text of its cells; the fields
// and any further tables are left out, and a report without tables gives an empty string.
std::string renderCsv(const Report& report) {
  if (report.tables.empty()) return "";
  const ReportTable& table = report.tables.front();
  std::string out;
  for (size_t c = 0; c < table.columnLabels.size(); ++c) out += (c ? "," : "") + csvField(table.columnLabels[c]);
  out += "\n";
  for (const auto& r : table.rows) {
    for (size_t c = 0; c < r.size(); ++c) out += (c ? "," : "") + csvField(r[c].text);
    out += "\n";
  }
  return out;
}

// Prints the title and then the fields with labels padded to the longest one. After that it prints
// either every table, or, when hasValues is set, the value list as its own aligned table.
std::string renderTable(const Report& report) {
  std::string out = report.title + "\n";
  size_t labelWidth = 0;
  for (const auto& f : report.fields) labelWidth = std::max(labelWidth, displayWidth(f.label));
  for (const auto& f : report.fields) {
    out += "  " + padRight(f.label, labelWidth) + "  " + fieldText(f) + "\n";
  }
  if (!report.hasValues) {
    for (const auto& t : report.tables) out += renderOneTable(t);
    return out;
  }
  if (report.values.empty()) {
    out += "  (the meter reported no values)\n";
    return out;
  }

  // The tariff column appears only when some value carries a tariff (energies).
  bool anyTariff = false;
  for (const auto& v : report.values) anyTariff = anyTariff || v.tarificated;
  // Without any tariff the third heading stays empty, and the line below skips that column
  // entirely.
  const std::vector<std::string> head = {"Type", "Quantity", anyTariff ? "Tariff" : "", "Value", "Unit"};
  std::vector<std::vector<std::string>> rows;
  for (const auto& v : report.values) {
    // Tariff 0 reads "total" and any other number reads "T" plus that number, e.g. 2 gives "T2".
    std::string tariff = !v.tarificated ? "" : (v.tariff == 0 ? "total" : "T" + std::to_string(v.tariff));
    rows.push_back({std::to_string(v.type), v.name, tariff, fixed(v.value, v.precision), v.unit});
  }
  std::vector<size_t> width(head.size());
  for (size_t c = 0; c < head.size(); ++c) {
    width[c] = displayWidth(head[c]);
    for (const auto& r : rows) width[c] = std::max(width[c], displayWidth(r[c]));
  }
  auto line = [&](const std::vector<std::string>& cells) {
    // Numbers (type, value) align right, words align left.
    std::string l = "  " + padLeft(cells[0], width[0]) + "  " + padRight(cells[1], width[1]) + "  ";
    if (anyTariff) l += padRight(cells[2], width[2]) + "  ";
    l += padLeft(cells[3], width[3]) + "  " + cells[4];
    while (!l.empty() && l.back() == ' ') l.pop_back();
    return l + "\n";
  };
  out += "\n" + line(head);
  for (const auto& r : rows) out += line(r);
  return out;
}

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

std::string jsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  char buf[64];
  // Up to 15 significant digits, with trailing zeros dropped: 0.1 gives "0.1".
  std::snprintf(buf, sizeof buf, "%.15g", value);
  return buf;
}

// One JSON line holding the command, ok true, each field as a member, the values array when
// hasValues is set, and then each table as an array of objects keyed by column key.
std::string renderJson(const Report& report) {
  std::string out = "{\"command\":" + jsonString(report.command) + ",\"ok\":true";
  for (const auto& f : report.fields) {
    out += "," + jsonString(f.key) + ":";
    switch (f.kind) {
      case ReportField::Kind::Text: out += jsonString(f.text); break;
      case ReportField::Kind::Integer: out += std::to_string(f.integer); break;
      case ReportField::Kind::Real: out += jsonNumber(f.real); break;
      case ReportField::Kind::Boolean: out += f.boolean ? "true" : "false"; break;
    }
  }
  if (report.hasValues) {
    out += ",\"values\":[";
    bool first = true;
    for (const auto& v : report.values) {
      if (!first) out += ",";
      first = false;
      out += "{\"type\":" + std::to_string(v.type) + ",\"name\":" + jsonString(v.name);
      if (v.tarificated) out += ",\"tariff\":" + std::to_string(v.tariff);
      out += ",\"value\":" + jsonNumber(v.value) + ",\"unit\":" + jsonString(v.unit) + "}";
    }
    out += "]";
  }
  for (const auto& t : report.tables) {
    out += "," + jsonString(t.key) + ":[";
    for (size_t r = 0; r < t.rows.size(); ++r) {
      out += r ? ",{" : "{";
      for (size_t c = 0; c < t.columnKeys.size(); ++c) {
        // A cell with an empty JSON literal, such as a padding cell from addRow, becomes null.
        out += (c ? "," : "") + jsonString(t.columnKeys[c]) + ":" + (t.rows[r][c].json.empty() ? "null" : t.rows[r][c].json);
      }
      // Extra members are appended inside the row object, so they must begin with a comma.
      if (r < t.rowExtraJson.size()) out += t.rowExtraJson[r];
      out += "}";
    }
    out += "]";
  }
  return out + "}\n";
}

// Prints "kelmora: command: step failed: 0x........ name (text)", leaving out the command part
// when it is empty.
std::string renderErrorText(const ReportError& error) {
  std::string out = "kelmora: ";
  if (!error.command.empty()) out += error.command + ": ";
  out += error.step + " failed: " + hexCode(error.code) + " " + Kel_Result_Name(error.code) + " (" +
         Kel_Result_Text(error.code) + ")\n";
  return out;
}

// The same failure as one JSON line, with ok false and the code given as a hex string.
std::string renderErrorJson(const ReportError& error) {
  return "{\"command\":" + jsonString(error.command) + ",\"ok\":false,\"error\":{\"step\":" +
         jsonString(error.step) + ",\"code\":" + jsonString(hexCode(error.code)) +
         ",\"name\":" + jsonString(Kel_Result_Name(error.code)) + ",\"text\":" +
         jsonString(Kel_Result_Text(error.code)) + "}}\n";
}

}  // namespace kel::tools
