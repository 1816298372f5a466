#pragma once
// The monitor's text: a list of lines that mostly grows at the end. A line of
// one-byte characters (every appended hex line) is kept as its bytes in large
// shared chunks, with one 64-bit entry per line and no object of its own; a
// line the operator turned into other text (Cyrillic, symbols) is kept as a
// QString on the side. Like a plain text document it always holds at least
// one line, and an empty box is one empty line.

#include <QString>
#include <QStringView>
#include <compare>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

namespace ui {

// A place between characters: a line and a column in that line's UTF-16 text.
struct MonitorPosition {
  qint64 line = 0;
  qsizetype column = 0;
  friend auto operator<=>(const MonitorPosition&, const MonitorPosition&) = default;
};

class MonitorText {
 public:
  MonitorText();
  ~MonitorText();
  MonitorText(const MonitorText&) = delete;
  MonitorText& operator=(const MonitorText&) = delete;

  qint64 LineCount() const { return static_cast<qint64>(entries_.size()); }
  // One empty line, as a cleared box holds.
  bool IsEmpty() const;
  qsizetype LineLength(qint64 line) const;
  QString Line(qint64 line) const;
  MonitorPosition End() const;

  // Adds a line as a plain text box appends one: an empty box takes it as its
  // one line, otherwise it goes after the last. Line breaks in it start new lines.
  void Append(std::string_view bytes);
  // Inserts text (line breaks: CR LF, CR, LF, U+2029) and returns where it ends.
  MonitorPosition Insert(MonitorPosition at, QStringView text);
  // Removes the text between two positions, in either order.
  void Remove(MonitorPosition from, MonitorPosition to);
  void Clear();
  // The text between two positions, lines joined with lineBreak.
  QString Text(MonitorPosition from, MonitorPosition to, QStringView lineBreak) const;

  // Wrapped row counts, cached per line by the layout; 0 means not known.
  static constexpr int MaxCachedRows = 255;
  int CachedRows(qint64 line) const;
  void CacheRows(qint64 line, int rows) const;
  void ForgetRows() const;

  // Character offsets in the whole text with one character per line break,
  // as assistive technology counts them.
  qint64 CharacterCount() const;
  qint64 OffsetOf(MonitorPosition position) const;
  MonitorPosition PositionAt(qint64 offset) const;

  // Bytes held for compact lines, dropped text included (for tests and benchmarks).
  qint64 StoredBytes() const { return stored_; }

 private:
  using Entry = std::uint64_t;

  static Entry Compact(qint64 offset, qsizetype length);
  static Entry Side(qint64 slot);
  static bool IsSide(Entry e);
  static qint64 OffsetField(Entry e);
  static qsizetype LengthField(Entry e);

  Entry MakeEntry(QStringView text);
  Entry MakeEntry(std::string_view bytes);
  void Release(Entry e);
  void SetLine(qint64 line, QStringView text);
  void StoreBytes(const char* bytes, std::size_t count);
  void CopyBytes(qint64 offset, std::size_t count, char* out) const;
  void CompactIfWasteful();
  void LineStartsChangedAfter(qint64 line);
  void ExtendLineStarts(qint64 upToLine) const;

  // Mutable for the row cache kept in each entry's top byte; the text never
  // changes through a const call.
  mutable std::deque<Entry> entries_;
  std::vector<std::unique_ptr<char[]>> chunks_;
  qint64 stored_ = 0;
  qint64 dropped_ = 0;
  std::vector<QString> side_;
  std::vector<qint64> freeSide_;
  // Character offset of each line's start, known for the first lines only,
  // extended on demand and cut back by edits.
  mutable std::vector<qint64> lineStarts_;
};

}  // namespace ui
