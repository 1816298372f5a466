#pragma once
// Records as text for people and for tools: the monitor's lines, CSV and JSON
// Lines. Every format is a preamble, one piece per record and a finale, each
// made whole as a string so that what is written is a record or nothing.

#include <memory>
#include <ostream>
#include <string>

#include "exchange/records/Record.h"

namespace exchange {

enum class RecordFormat { Text, Csv, JsonLines };

class RecordFormatter {
 public:
  virtual ~RecordFormatter() = default;
  // What comes before the first record (the CSV header row).
  virtual std::string Preamble() const { return {}; }
  virtual std::string Format(const Record& record) const = 0;
  virtual std::string Finale() const { return {}; }
};

// Text: the monitor's two lines for the exchange, exactly as the window shows
// them (sent, then reply), then a verdict line.
// CSV: a header row, then one row per record. JSON Lines: one object a line.
std::unique_ptr<RecordFormatter> MakeRecordFormatter(RecordFormat format);

// A formatter writing to a stream, flushed after every record.
class RecordWriter {
 public:
  RecordWriter(RecordFormat format, std::ostream& out) : formatter_(MakeRecordFormatter(format)), out_(out) {}
  void Begin() { out_ << formatter_->Preamble() << std::flush; }
  void Write(const Record& record) { out_ << formatter_->Format(record) << std::flush; }
  void End() { out_ << formatter_->Finale() << std::flush; }

 private:
  std::unique_ptr<RecordFormatter> formatter_;
  std::ostream& out_;
};
std::unique_ptr<RecordWriter> MakeRecordWriter(RecordFormat format, std::ostream& out);

// The monitor's lines for a record: the frame sent, and the reply as the
// window shows it (from the byte after the first, as long as the reply's
// length field says).
std::string SentLineOf(const Record& record);
std::string ReplyLineOf(const Record& record);

// One record as a CSV row and as a JSON object, without line ends.
std::string CsvHeader();
std::string CsvRow(const Record& record);
std::string JsonLine(const Record& record);

}  // namespace exchange
