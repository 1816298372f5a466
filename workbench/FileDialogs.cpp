#include "workbench/FileDialogs.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>

namespace workbench {

namespace {

// The columns of Qt's file model.
constexpr int SizeColumn = 1;
constexpr int DateColumn = 3;

// Qt's file model writes sizes and dates in the system's locale: written here
// in the default one, the window's.
class InWindowLocale : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (!files || role != Qt::DisplayRole || (index.column() != SizeColumn && index.column() != DateColumn)) {
      return QIdentityProxyModel::data(index, role);
    }
    const QModelIndex source = mapToSource(index);
    if (index.column() == DateColumn) return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
    return files->isDir(source) ? QString() : QLocale().formattedDataSize(files->size(source));
  }
};

QString Chosen(QFileDialog& dialog, QString* chosenFilter) {
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  if (chosenFilter) *chosenFilter = dialog.selectedNameFilter();
  return dialog.selectedFiles().constFirst();
}

}  // namespace

void InWindowLanguage(QFileDialog& dialog) {
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setProxyModel(new InWindowLocale(&dialog));
}

QString OpenFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter) {
  QFileDialog dialog(parent, caption, folder, filter);
  InWindowLanguage(dialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  return Chosen(dialog, nullptr);
}

QString SaveFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter,
                     QString* chosenFilter) {
  QFileDialog dialog(parent, caption, folder, filter);
  InWindowLanguage(dialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  return Chosen(dialog, chosenFilter);
}

}  // namespace workbench
