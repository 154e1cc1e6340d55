#include "gui/qt_desktop.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QSortFilterProxyModel>
#include <QStringList>

namespace uvovez::gui {

const char* const kAppName = "Ro'd Uvovez";

namespace {

// While a filter that wants programs is chosen, only the files the user may run are
// listed, with the folders that lead to others. Name patterns cannot say this: programs
// here carry no extension.
class ProgramsOnly : public QSortFilterProxyModel {
 public:
  ProgramsOnly(const QFileDialog& dialog, QStringList filters) : dialog(dialog), programFilters(std::move(filters)) {}
  void Refilter() { invalidateFilter(); }

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (files == nullptr || !programFilters.contains(dialog.selectedNameFilter())) return true;
    const QFileInfo info = files->fileInfo(files->index(row, 0, parent));
    return info.isDir() || info.isExecutable();
  }

 private:
  const QFileDialog& dialog;
  QStringList programFilters;
};

std::optional<std::string> RunFileDialog(QWidget* parent, const platform::FileDialogRequest& request,
                                         QFileDialog::AcceptMode mode) {
  QFileDialog dialog(parent, QString::fromStdString(request.title), QString::fromStdString(request.initialPath));
  dialog.setAcceptMode(mode);
  const bool existing = mode == QFileDialog::AcceptOpen && !request.mayNameMissingFile;
  dialog.setFileMode(existing ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dialog.setDefaultSuffix(QString::fromStdString(request.defaultExtension));
  // The program's save dialogs replace a file without a question, as they always have.
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  QStringList filters;
  QStringList programFilters;
  for (const platform::FileFilter& filter : request.filters) {
    filters << QString::fromStdString(filter.description + " (" + filter.pattern + ")");
    // Named either way: with the details hidden, Qt may give the name alone.
    if (filter.executableOnly) programFilters << filters.back() << QString::fromStdString(filter.description);
  }
  dialog.setNameFilters(filters);
  // The patterns say nothing the names do not ("Programs (*)" would mislead).
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  if (!programFilters.isEmpty()) {
    // A platform's own dialog takes name patterns only.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto* programs = new ProgramsOnly(dialog, programFilters);
    dialog.setProxyModel(programs);
    QObject::connect(&dialog, &QFileDialog::filterSelected, programs, &ProgramsOnly::Refilter);
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front().toStdString();
}

}  // namespace

QWidget* QtDesktop::Parent() const {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return dialogParent;
}

int QtDesktop::MessageBox(const std::string& text, const std::string& caption, unsigned style) {
  const QString title = QString::fromStdString(caption.empty() ? kAppName : caption);
  QMessageBox box(style & platform::MB_ICONEXCLAMATION ? QMessageBox::Warning : QMessageBox::NoIcon, title,
                  QString::fromStdString(text), QMessageBox::Ok, Parent());
  box.exec();
  return platform::IDOK;
}

std::optional<std::string> QtDesktop::OpenFileDialog(const platform::FileDialogRequest& request) {
  return RunFileDialog(Parent(), request, QFileDialog::AcceptOpen);
}

std::optional<std::string> QtDesktop::SaveFileDialog(const platform::FileDialogRequest& request) {
  return RunFileDialog(Parent(), request, QFileDialog::AcceptSave);
}

}  // namespace uvovez::gui
