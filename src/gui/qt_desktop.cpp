#include "gui/qt_desktop.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

namespace uvovez::gui {

const char* const kAppName = "Ro'd Uvovez";

namespace {

QString Filters(const platform::FileDialogRequest& request) {
  QStringList filters;
  for (const platform::FileFilter& filter : request.filters) {
    // The description already names its pattern, as in "Programs (*.exe)".
    filters << QString::fromStdString(filter.description);
  }
  return filters.join(";;");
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
  const QString chosen = QFileDialog::getOpenFileName(Parent(), QString::fromStdString(request.title),
                                                      QString::fromStdString(request.initialPath), Filters(request));
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.toStdString();
}

std::optional<std::string> QtDesktop::SaveFileDialog(const platform::FileDialogRequest& request) {
  const QString chosen = QFileDialog::getSaveFileName(Parent(), QString::fromStdString(request.title),
                                                      QString::fromStdString(request.initialPath), Filters(request));
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.toStdString();
}

}  // namespace uvovez::gui
