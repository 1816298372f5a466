#pragma once
// The exchange table page: every exchange, newest last, with a verdict filter,
// a detail pane (the hex dump with its fields marked), copying rows, and
// "Save as…" CSV or JSON Lines in the records' schema.

#include <QTimer>
#include <QWidget>
#include <functional>

class QComboBox;
class QLabel;
class QSettings;
class QTableView;
class QTextBrowser;

namespace workbench {

class ExchangeTableModel;

// Shows a message to the operator: a caption and a text.
using MessagePresenter = std::function<void(const QString& caption, const QString& text)>;

class ExchangesPage : public QWidget {
  Q_OBJECT

 public:
  ExchangesPage(ExchangeTableModel& model, MessagePresenter message, QWidget* parent = nullptr);

  QTableView& Table() const { return *table_; }
  // The shown rows, written in the format the file's name ends in (.jsonl or
  // .json: JSON Lines; anything else: CSV). False, with the reason shown,
  // when the file cannot be written.
  bool SaveShownRows(const QString& path);
  // The selected rows as tab-separated text with a header line.
  QString SelectedRowsText() const;
  QString DetailText() const;

  // The columns' widths and order and the filter, kept under "exchanges/".
  void Save(QSettings& settings) const;
  void Restore(const QSettings& settings);

 signals:
  // A column was sized or moved, or the filter changed, by the user.
  void Changed();

 public slots:
  void SaveAs();
  void CopyRows();

 private:
  void ShowDetail();
  void ApplyFilter(int choice);
  void UpdateCount();
  void FollowNewRows();

  ExchangeTableModel& model_;
  MessagePresenter message_;
  QComboBox* filter_;
  QLabel* count_;
  QTableView* table_;
  QTextBrowser* detail_;
  bool follow_ = true;
  bool restoring_ = false;
  QTimer refresh_;
};

}  // namespace workbench
