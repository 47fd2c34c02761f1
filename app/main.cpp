// The program: one window, one thread, no settings kept between runs.
#include <memory>

#include <QApplication>

#include "ExtractForms.hpp"
#include "QtFormDialogs.hpp"
#include "ApplicationSetup.hpp"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  // Every top-level window has its own task bar entry here already.
  vellumox::prepareApplication();

  QStringList arguments = QApplication::arguments();
  arguments.removeFirst();  // the program's own name
  TExtractForm ExtractForm(std::make_unique<vellumox::QtFormDialogs>(), arguments);
  QApplication::setWindowIcon(ExtractForm.windowIcon());
  ExtractForm.show();
  return QApplication::exec();
}
