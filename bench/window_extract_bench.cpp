// One extraction through the real window, for the whole-process comparison:
// the window is shown (under Xvfb in the harness), its archive set as if
// passed on the command line, and Extract pressed. The dialogs answer by
// themselves (the confirmation with Yes, messages with OK) so the run needs
// nobody. Prints one JSON line: the wall and processor seconds from the press
// to the final message, and that message.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QTimer>

#include "ExtractForms.hpp"
#include "FormDialogs.hpp"

namespace {

// Processor time of this process (user and system), in seconds.
double CpuSeconds() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  const auto toSeconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

struct Outcome {
  QString message;
  QString notice;
  // When the final message was shown: the window goes back to idle after it
  // is closed, which is not part of the run.
  std::chrono::steady_clock::time_point shownAt;
  double cpuAtMessage = 0;
};

class AnsweringDialogs final : public vellumox::FormDialogs {
 public:
  explicit AnsweringDialogs(Outcome& Result) : result_(Result) {}
  void showMessage(QWidget*, const QString& Text, const QString&, vellumox::MessageIcon, const QString&) override {
    result_.message = Text;
    result_.shownAt = std::chrono::steady_clock::now();
    result_.cpuAtMessage = CpuSeconds();
  }
  bool confirm(QWidget*, const QString&, const QString&) override { return true; }
  std::optional<QString> chooseArchive(QWidget*) override { return std::nullopt; }
  std::optional<QString> chooseFolder(QWidget*, const QString&, const QString&) override { return std::nullopt; }
  void openExternally(const QUrl&) override {}
  void showNotice(const QString& Caption, const QString& Text) override { result_.notice = Caption + ": " + Text; }

 private:
  Outcome& result_;
};

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  const QStringList arguments = QApplication::arguments().mid(1);
  if (arguments.size() != 1) {
    std::fprintf(stderr, "usage: window_extract_bench ARCHIVE (extracts into the folder the window proposes)\n");
    return 2;
  }
  Outcome outcome;
  TExtractForm form(std::make_unique<AnsweringDialogs>(outcome), arguments);
  form.show();

  double seconds = 0;
  double cpuSeconds = 0;
  // Pressed once the event loop runs, so the window has been mapped and painted.
  QTimer::singleShot(200, &form, [&] {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds();
    form.ExtractButtonClick();
    if (outcome.message.isEmpty()) {  // no message at all: the run ends here
      outcome.shownAt = std::chrono::steady_clock::now();
      outcome.cpuAtMessage = CpuSeconds();
    }
    seconds = std::chrono::duration<double>(outcome.shownAt - start).count();
    cpuSeconds = outcome.cpuAtMessage - cpuStart;
    QApplication::quit();
  });
  QApplication::exec();

  const bool ok = outcome.message == QStringLiteral("The extraction is completed.");
  std::printf("{\"extract_seconds\": %.6f, \"extract_cpu_seconds\": %.6f, \"message\": \"%s\", \"ok\": %s}\n", seconds,
              cpuSeconds, outcome.message.toUtf8().replace('"', '\'').constData(), ok ? "true" : "false");
  return ok ? 0 : 1;
}
