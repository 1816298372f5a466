/*
 * Scans a frame list for what its requests do not hold: the order of the known columns in the
 * header and the places of comment lines. Records cuts the text at line breaks outside quotes,
 * Split cuts a record into trimmed cells, and ReadFrameListLayout counts the rows that hold
 * something, since a comment's place is the number of such rows before it.
 */
#include "workbench/FrameListLayout.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace workbench {

namespace {

// The file's records: lines, save that a quoted cell may hold line breaks.
std::vector<std::string_view> Records(std::string_view text) {
  std::vector<std::string_view> records;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A doubled quote inside a quoted cell flips the flag twice and so leaves it set.
    if (text[i] == '"') quoted = !quoted;
    if (text[i] == '\n' && !quoted) {
      records.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < text.size()) records.push_back(text.substr(start));
  for (std::string_view& r : records) {
    if (!r.empty() && r.back() == '\r') r.remove_suffix(1);
  }
  return records;
}

std::string Trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  std::string out(s);
  if (out.size() >= 2 && out.front() == '"' && out.back() == '"') out = out.substr(1, out.size() - 2);
  return out;
}

std::vector<std::string> Split(std::string_view record, char separator) {
  std::vector<std::string> cells;
  bool quoted = false;
  std::size_t start = 0;
  // Runs one step past the end to push the last cell, so "a," gives two cells, the second empty.
  for (std::size_t i = 0; i <= record.size(); ++i) {
    if (i < record.size() && record[i] == '"') quoted = !quoted;
    if (i == record.size() || (record[i] == separator && !quoted)) {
      cells.push_back(Trimmed(record.substr(start, i - start)));
      start = i + 1;
    }
  }
  return cells;
}

bool Empty(const std::vector<std::string>& cells) {
  return std::all_of(cells.begin(), cells.end(), [](const std::string& c) { return c.empty(); });
}

}  // namespace

exchange::FrameListLayout ReadFrameListLayout(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  exchange::FrameListLayout layout;
  bool header = false;
  char separator = ',';
  std::size_t rows = 0;
  for (const std::string_view record : Records(text)) {
    if (record.starts_with('#')) {
      // After the header and two filled rows a comment gets row 2; the last field is true for one
      // standing before the header.
      layout.comments.push_back({rows, std::string(record), !header});
      continue;
    }
    if (!header) {
      if (Trimmed(record).empty()) continue;
      header = true;
      // to;command;data has two semicolons and no comma, so ';' is taken; a tie stays with the
      // comma.
      if (std::count(record.begin(), record.end(), ';') > std::count(record.begin(), record.end(), ',')) separator = ';';
      for (const std::string& name : Split(record, separator)) {
        const std::optional<exchange::FrameListColumn> column = exchange::FindFrameListColumn(name);
        // Unknown names are left out, and a repeated one keeps its first place.
        if (column && std::find(layout.order.begin(), layout.order.end(), *column) == layout.order.end()) {
          layout.order.push_back(*column);
        }
      }
      continue;
    }
    if (!Empty(Split(record, separator))) ++rows;
  }
  return layout;
}

}  // namespace workbench
