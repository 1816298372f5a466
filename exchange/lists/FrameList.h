#pragma once
// The frame list: the requests of a run, as a CSV file a person writes in an
// editor and a spreadsheet opens. A header row names the columns, in any
// order; every column but `to` may be left out (FrameListColumns.h has them
// all). Numbers are decimal or 0x hex; data is hex bytes separated by spaces.
// An empty transaction means "next". `expect` is `reply` (the default) or
// `none`; the expect_ columns take `same` (the request's own value) or a
// value. Lines starting with '#' are comments, blank lines are skipped, and
// columns the list does not know (those of a saved CSV log, say) are ignored.
// Cells are separated by commas, or by semicolons as a spreadsheet writes them
// in locales whose decimal mark is a comma: the header row tells which.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/lists/CompactRequests.h"
#include "exchange/lists/CsvRows.h"
#include "exchange/lists/InputFile.h"
#include "exchange/lists/TableReader.h"
#include "exchange/records/FrameListColumns.h"
#include "exchange/records/Request.h"

namespace exchange {

// A file or row that cannot be read: where, and what was expected there.
using FrameListError = TableError;

// The most requests a list may hold: each read is kept for the run's later
// passes and its report, compactly (about 20 bytes and its data, so the
// longest list takes about half a gigabyte); a longer run repeats a shorter
// list.
inline constexpr std::size_t MaxFrameListRequests = 20'000'000;

// Requests a run reads and checks before its first exchange: a list this
// long or shorter is read whole, and any bad row in it refused, before
// anything is sent; a longer one is read on while the run goes.
inline constexpr std::size_t FrameListReadAhead = 1'000'000;

// How a list is read, and defaults for columns it leaves out.
struct FrameListDefaults {
  std::uint8_t source = 0;
  // The cell separator; 0: from the header row (a semicolon when it has more
  // of them than commas).
  char separator = 0;
  TextEncoding encoding = TextEncoding::Utf8;
  // A log of our own replays expecting what its list expected, not what came
  // back then.
  bool replayExpectations = false;
  // The most requests the list may hold.
  std::size_t maxRequests = MaxFrameListRequests;
  // How rows that have no corrupt cell are sent.
  std::optional<protocol::Corruption> corrupt = std::nullopt;
  // Ends the list's reading when given (Ctrl+C); it outlives the reading.
  const ReadStop* stop = nullptr;
};

// A list read whole: its requests, and each request's cells as typed.
struct FrameList {
  std::vector<RunRequest> requests;
  std::vector<FrameListCells> cells;
};

// Reads every row before anything is sent; throws FrameListError
// ("FILE:LINE:COLUMN: message") on the first bad one. `name` is used in errors.
FrameList ParseFrameListWithCells(std::string_view text, const std::string& name, const FrameListDefaults& defaults = {});
std::vector<RunRequest> ParseFrameList(std::string_view text, const std::string& name,
                                       const FrameListDefaults& defaults = {});
// "-" reads the list from standard input.
std::string ReadFrameListText(const std::filesystem::path& path, const ReadStop* stop = nullptr);
std::vector<RunRequest> ReadFrameList(const std::filesystem::path& path, const FrameListDefaults& defaults = {});

class FrameListReader;

// The pieces a list is read in.
inline constexpr std::size_t FrameListPieceBytes = std::size_t{1} << 16;

// A frame list read as a run goes: its first `readAhead` requests before the
// run starts (the whole list, when it is no longer), the rest as the run
// reaches them, a large piece of the file at a time. Every request read is
// kept compactly, so later passes and the report read nothing again (and
// standard input may be repeated). A row that cannot be read ends the list
// there: Failure() says where and why.
class FrameListStream final : public RequestSource {
 public:
  // "-" reads standard input. Throws FrameListError when the file cannot be
  // read, or at a bad row among the first `readAhead`. The file is read
  // `pieceBytes` at a time.
  static std::shared_ptr<FrameListStream> Open(const std::filesystem::path& path, const FrameListDefaults& defaults = {},
                                               std::size_t readAhead = FrameListReadAhead,
                                               std::size_t pieceBytes = FrameListPieceBytes);
  ~FrameListStream() override;
  FrameListStream(const FrameListStream&) = delete;
  FrameListStream& operator=(const FrameListStream&) = delete;

  const RunRequest* At(std::size_t index) override;
  std::size_t Read() const override { return kept_.Size(); }
  bool Whole() const override { return whole_; }
  const std::string& Failure() const override { return failure_; }
  // The memory the requests read so far take.
  std::size_t Bytes() const { return kept_.Bytes(); }

 private:
  FrameListStream(std::string name, const FrameListDefaults& defaults, std::size_t pieceBytes);
  // Reads one piece of the file; throws FrameListError at a bad row.
  void ReadMore();
  void Keep(RunRequest& request);

  std::string name_;
  FrameListDefaults defaults_;
  std::unique_ptr<InputFile> input_;
  std::unique_ptr<FrameListReader> reader_;
  std::vector<char> piece_;
  CompactRequests kept_;
  RunRequest current_;
  bool whole_ = false;
  bool stopped_ = false;
  std::string failure_;
};

}  // namespace exchange
