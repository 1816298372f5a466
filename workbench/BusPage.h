#pragma once
// The bus page ("Шина"): a live capture of a bus another master drives, as a
// table of frames, noise runs and breaks (time, gap, from, to, transaction,
// command, data, verdict), the hex dump of the selected one, counts, the
// line-setting warning, pause and clear, and the capture as pcapng: saved
// where the user wants it, or opened in Wireshark where it is installed.
//
// The capture runs on a thread of its own and never writes to the line; the
// page takes its records in batches. Everything heard goes to a pcapng file
// in a temporary folder as it comes, whatever the table shows, so a pause or
// a clear loses nothing of the file.

#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "exchange/capture/Capture.h"
#include "workbench/LineBar.h"

class QLabel;
class QPushButton;
class QSpinBox;
class QTableView;
class QTemporaryDir;
class QTextBrowser;
class QTimer;

namespace workbench {

class BusTableModel;

// Rows the table keeps at most; older ones leave it (the file keeps them).
inline constexpr int MaxBusRows = 200'000;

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
  bool Capturing() const { return worker_.joinable(); }
  void SetPaused(bool paused);
  void Clear();
  // Writes the capture so far to `path` as pcapng; false with the reason.
  bool SaveTo(const QString& path, QString& error);
  // The capture file being written (empty before the first start).
  QString CaptureFile() const;

  int Rows() const;
  const exchange::CaptureRecord& RecordAt(int row) const;
  const exchange::PairingCounts& Counts() const { return counts_; }
  // The header of the capture last started: what its file's section says.
  const exchange::CaptureHeader& Header() const { return header_; }
  QString WarningText() const;
  QString DumpText() const;
  QTableView& Table() const { return *table_; }

  static QString PageTitle() { return tr("Шина"); }
  // Why a run or a Send must wait while a capture goes on.
  static QString CaptureOwnsAdapterText() { return tr("Идёт прослушивание шины: адаптер занят до его конца."); }
  // Asked before a capture starts: the reason it must not (another user of
  // the device layer), or empty.
  void SetBusyCheck(std::function<QString()> busy) { busy_ = std::move(busy); }
  // Where the capture takes its line from; the window's line unless told.
  void SetLineSource(LineSource line) { line_ = line ? std::move(line) : FixedLine(); }

 signals:
  void CaptureActiveChanged(bool active);

 private:
  struct Batch;
  void Work(std::shared_ptr<exchange::Capture> capture);
  void Take();
  void ShowSelected();
  void UpdateStatus();
  void SaveAs();
  void OpenInWireshark();
  void Finished(const QString& failure);

  std::function<QString()> adapter_;
  std::function<QString()> busy_;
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
  QTimer* timer_;

  std::unique_ptr<QTemporaryDir> folder_;
  QString file_;
  std::thread worker_;
  std::atomic<bool> stopRequested_{false};
  std::shared_ptr<Batch> batch_;
  exchange::PairingCounts counts_;
  exchange::CaptureHeader header_;
  // The rate the capture asked for; the header has the one the adapter made.
  std::uint32_t asked_ = 0;
  QString hint_;
  QString failure_;
  bool paused_ = false;
  quint64 hidden_ = 0;
};

}  // namespace workbench
