#pragma once
// The bus page ("Шина"): a live capture of a bus another master drives, as a
// table of frames, noise runs and breaks (time, gap, from, to, transaction,
// command, data, verdict), the hex dump of the selected one, counts, the
// line-setting warning, pause and clear, and the capture as pcapng: saved
// where the user wants it, or opened in Wireshark where it is installed.
//
// The capture runs on the page's job harness and never writes to the line;
// the page takes its records in batches. Everything heard goes to a pcapng
// file in a temporary folder as it comes, whatever the table shows, so a
// pause or a clear loses nothing of the file, up to a stated size: there the
// file is closed whole, the page says so and the table goes on. The folder
// goes with the page (workbench/CaptureFolder.h). An adapter that goes away
// is one row, waited for until it is back (another row) or until Стоп.

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exchange/capture/Capture.h"
#include "workbench/AdapterLease.h"
#include "workbench/JobHarness.h"
#include "workbench/LineBar.h"

class QLabel;
class QPushButton;
class QSpinBox;
class QTableView;
class QTextBrowser;

namespace workbench {

class BusTableModel;
class CaptureFolder;

// The capture file grows to this at most (a flood writes tens of MB a
// second, and the temporary folder may be memory).
inline constexpr std::uint64_t CaptureFileCap = 256ULL * 1024 * 1024;

// Rows the table keeps at most; older ones leave it (the file keeps them).
inline constexpr int MaxBusRows = 200'000;

// A row that is no frame: the adapter went away, or came back.
struct BusOutage {
  AdapterOutage outage;
  // On the capture's clock.
  protocol::CaptureTime at{};
};

// One row of the table: a record heard, or an outage.
struct BusRow {
  exchange::CaptureRecord record;
  std::optional<BusOutage> outage;
};

class BusPage : public QWidget {
  Q_OBJECT

 public:
  // `adapter` names the adapter to listen on (the window's adapter box);
  // `wireshark` is the program that opens a capture, empty where none is
  // installed (the default looks on the PATH).
  explicit BusPage(std::function<QString()> adapter, QWidget* parent = nullptr, QString wireshark = {});
  ~BusPage() override;

  // Starts a capture on the adapter at the line the source gives (the
  // adapter bar's: the bus is heard at the rate and framing its adapter is
  // set for); false with the reason shown when it cannot open it.
  bool Start();
  // Ends the capture; the file stays for saving.
  void Stop();
  // From the start until the capture has ended, a wait for the adapter
  // included.
  bool Capturing() const { return harness_.Running(); }
  // The capture waits for its adapter to come back.
  bool AdapterWaiting() const { return waiting_; }
  void SetPaused(bool paused);
  void Clear();
  // Writes the capture so far to `path` as pcapng; false with the reason.
  bool SaveTo(const QString& path, QString& error);
  // The capture file being written (empty before the first start).
  QString CaptureFile() const;
  // The size the next capture's file stops at (CaptureFileCap unless told).
  void SetCaptureFileCap(std::uint64_t bytes) { fileCap_ = bytes; }
  // The capture file reached its size and is written no more.
  bool CaptureFileFull() const { return fileFull_; }

  int Rows() const;
  // A frame's record; an outage row's is empty.
  const exchange::CaptureRecord& RecordAt(int row) const;
  // The outage a row tells of; none for a frame, noise run or break.
  const BusOutage* OutageAt(int row) const;
  const exchange::PairingCounts& Counts() const { return counts_; }
  // The header of the capture last started: what its file's section says.
  const exchange::CaptureHeader& Header() const { return header_; }
  QString WarningText() const;
  QString DumpText() const;
  QTableView& Table() const { return *table_; }

  static QString PageTitle() { return tr("Шина"); }
  // Why a run or a Send must wait while a capture goes on.
  static QString CaptureOwnsAdapterText() { return tr("Идёт прослушивание шины: адаптер занят до его конца."); }
  // The window's adapter lease, taken for the capture (none: the page is
  // alone with the device layer).
  void SetLease(AdapterLease* lease) { lease_ = lease; }
  // Where the capture takes its line from; the window's line unless told.
  void SetLineSource(LineSource line) { line_ = line ? std::move(line) : FixedLine(); }

 signals:
  void CaptureActiveChanged(bool active);

 private:
  // What the capture thread hands over to the page.
  struct Batch {
    std::vector<BusRow> rows;
    exchange::PairingCounts counts;
    std::string hint;
    std::string failure;
    bool fileFull = false;
  };
  void Work(std::shared_ptr<exchange::Capture> capture);
  void Take();
  void Ended();
  void ShowSelected();
  void UpdateStatus();
  void SaveAs();
  void OpenInWireshark();

  std::function<QString()> adapter_;
  AdapterLease* lease_ = nullptr;
  LineSource line_ = FixedLine();
  QString wireshark_;
  BusTableModel* model_;
  QTableView* table_;
  QTextBrowser* dump_;
  QSpinBox* gap_;
  QPushButton* start_;
  QPushButton* stop_;
  QPushButton* pause_;
  QPushButton* clear_;
  QPushButton* save_;
  QPushButton* open_;
  QLabel* countsLabel_;
  QLabel* warning_;

  std::unique_ptr<CaptureFolder> folder_;
  QString file_;
  std::uint64_t fileCap_ = CaptureFileCap;
  bool fileFull_ = false;
  JobBatch<Batch> batch_;
  exchange::PairingCounts counts_;
  exchange::CaptureHeader header_;
  // The rate the capture asked for; the header has the one the adapter made.
  std::uint32_t asked_ = 0;
  QString hint_;
  QString failure_;
  bool paused_ = false;
  bool waiting_ = false;
  // The table keeps its newest row in sight.
  bool following_ = true;
  quint64 hidden_ = 0;
  // Last: its worker, which fills the batch, ends before the batch goes.
  JobHarness harness_;
};

}  // namespace workbench
