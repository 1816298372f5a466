#pragma once
// Rows of named fields, and the CSV and JSON Lines forms every such row takes.
// A kind of row (an exchange's record, an adapter of the listing) describes its
// fields once, as a list; the writers walk that list, so a field's name and
// its place are written in one place only. Fields may belong to a group: JSON
// nests them in an object of the group's name (or writes null for a group
// that is absent), CSV names the column group_field and leaves it empty.
//
// Each writer step returns the whole text of its piece (a header, a row, a
// closing), so the caller writes a record whole or not at all.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "exchange/records/Escape.h"

namespace exchange {

// Where a field's value goes: exactly one call per field.
class FieldOut {
 public:
  virtual void Null() = 0;
  virtual void Number(std::int64_t value) = 0;
  virtual void Bool(bool value) = 0;
  virtual void Text(std::string_view text) = 0;
  virtual void Hex(std::span<const std::uint8_t> bytes) = 0;

 protected:
  ~FieldOut() = default;
};

template <typename Row>
struct FieldGroup {
  std::string_view name;
  bool (*present)(const Row&);
};

template <typename Row>
struct Field {
  std::string_view name;
  void (*write)(const Row&, FieldOut&);
  const FieldGroup<Row>* group = nullptr;
};

// The column's name in a flat table: "reply_to" for the group reply's "to".
template <typename Row>
std::string FlatName(const Field<Row>& field) {
  std::string name;
  if (field.group) name = std::string(field.group->name) + "_";
  return name += field.name;
}

// A value as plain text: what a CSV cell holds before quoting.
class PlainOut final : public FieldOut {
 public:
  std::string text;
  void Null() override { text.clear(); }
  void Number(std::int64_t value) override { text = std::to_string(value); }
  void Bool(bool value) override { text = value ? "true" : "false"; }
  void Text(std::string_view value) override { text = value; }
  void Hex(std::span<const std::uint8_t> bytes) override { text = HexBytes(bytes); }
};

class CsvCellOut final : public FieldOut {
 public:
  CsvCellOut(std::string& line, char separator) : line_(line), separator_(separator) {}
  void Null() override {}
  void Number(std::int64_t value) override { line_ += std::to_string(value); }
  void Bool(bool value) override { line_ += value ? "true" : "false"; }
  void Text(std::string_view value) override { line_ += CsvQuoted(value, separator_); }
  void Hex(std::span<const std::uint8_t> bytes) override { line_ += HexBytes(bytes); }

 private:
  std::string& line_;
  char separator_;
};

class JsonValueOut final : public FieldOut {
 public:
  explicit JsonValueOut(std::string& line) : line_(line) {}
  void Null() override { line_ += "null"; }
  void Number(std::int64_t value) override { line_ += std::to_string(value); }
  void Bool(bool value) override { line_ += value ? "true" : "false"; }
  void Text(std::string_view value) override { line_ += JsonQuoted(value); }
  void Hex(std::span<const std::uint8_t> bytes) override { (line_ += '"') += HexBytes(bytes) += '"'; }

 private:
  std::string& line_;
};

// CSV: the header row and the rows, each with its CR LF (as spreadsheets
// write them).
template <typename Row>
std::string CsvHeaderOf(std::span<const Field<Row>> fields, char separator = ',') {
  std::string line;
  for (const Field<Row>& f : fields) {
    if (!line.empty()) line += separator;
    line += FlatName(f);
  }
  return line += "\r\n";
}

template <typename Row>
std::string CsvRowOf(std::span<const Field<Row>> fields, const Row& row, char separator = ',') {
  std::string line;
  CsvCellOut out(line, separator);
  bool first = true;
  for (const Field<Row>& f : fields) {
    if (!first) line += separator;
    first = false;
    if (f.group && !f.group->present(row)) continue;
    f.write(row, out);
  }
  return line += "\r\n";
}

// JSON Lines: one object a row, with its line feed.
template <typename Row>
std::string JsonRowOf(std::span<const Field<Row>> fields, const Row& row) {
  std::string line = "{";
  JsonValueOut out(line);
  const FieldGroup<Row>* open = nullptr;  // the group whose object is being written
  const FieldGroup<Row>* skipped = nullptr;
  bool firstInObject = true;
  const auto key = [&](std::string_view name) {
    if (!firstInObject) line += ',';
    firstInObject = false;
    (line += JsonQuoted(name)) += ':';
  };
  for (const Field<Row>& f : fields) {
    if (open && f.group != open) {
      line += '}';
      open = nullptr;
      firstInObject = false;
    }
    if (f.group && f.group == skipped) continue;
    if (f.group && f.group != open) {
      key(f.group->name);
      if (!f.group->present(row)) {
        line += "null";
        skipped = f.group;
        continue;
      }
      line += '{';
      open = f.group;
      firstInObject = true;
    }
    key(f.name);
    f.write(row, out);
  }
  if (open) line += '}';
  return line += "}\n";
}

}  // namespace exchange
