// TExtractForm: the program's one window. The person names an archive, an
// optional password and an output folder, starts the extraction and watches
// its progress. Single-threaded: the component calls back on this thread and
// the window processes pending events only while switching between idle and
// busy and on progress reports (the first of a run, then at most every
// kProgressPumpInterval), which is how Abort, the check box and drops act
// during a run.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QStringList>
#include <QWidget>

#include "FormDialogs.hpp"
#include "Notice.hpp"
#include "RAR.hpp"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QUrl;

// True when Folder can be listed and holds no entry besides "." and "..".
bool IsFolderEmpty(const QString& Folder);

class TExtractForm : public QWidget {
  Q_OBJECT

 public:
  // arguments: the command line without the program's own name.
  TExtractForm(std::unique_ptr<vellumox::FormDialogs> dialogs, const QStringList& arguments, QWidget* parent = nullptr);
  ~TExtractForm() override;

  // Handlers, wired to the controls of the same names.
  void FormCreate(const QStringList& arguments);
  void FormDestroy();
  void FormCloseQuery(bool& CanClose);
  void CloseButtonClick();
  void AbortButtonClick();
  void HomepageLabelClick();
  void PasswordCheckBoxClick();
  void EnableControls(bool Enable);
  void SetArchiveFile(const QString& FileName);
  void RARFileButtonClick();
  void OutputFolderButtonClick();
  void ExtractButtonClick();
  void WMDropFiles(const QList<QUrl>& urls);
  void RARProgress(TRAR* Sender, const std::u16string& FileName, uint64_t ArchiveBytesTotal, uint64_t ArchiveBytesDone,
                   uint64_t FileBytesTotal, uint64_t FileBytesDone);
  void RARPasswordRequired(TRAR* Sender, bool HeaderPassword, const std::string& FileName, std::string& NewPassword,
                           bool& Cancel);

  // The component, for callers that point it at another engine file.
  TRAR& component() { return *FRAR; }

  // How long a run goes at most between two repaints of the bar and two
  // passes over pending events, while reports keep coming: also how late an
  // Abort click is seen.
  static constexpr std::chrono::milliseconds kProgressPumpInterval{20};

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void createControls();
  void connectHandlers();
  void setFieldColour(QLineEdit* edit, bool windowColour);
  void showError(const QString& text, const QString& details = QString());
  // Runs a handler so that a failure escaping it is reported in a message box
  // and leaves the window idle, instead of ending the program.
  void runHandler(const std::function<void()>& handler) noexcept;

  QGroupBox* RARFileGroupBox = nullptr;
  QLineEdit* RARFileEdit = nullptr;
  QPushButton* RARFileButton = nullptr;
  QGroupBox* OutputFolderGroupBox = nullptr;
  QLineEdit* OutputFolderEdit = nullptr;
  QPushButton* OutputFolderButton = nullptr;
  QPushButton* ExtractButton = nullptr;
  QPushButton* CloseButton = nullptr;
  QGroupBox* PasswordGroupBox = nullptr;
  QLineEdit* PasswordEdit = nullptr;
  QLabel* HomepageLabel = nullptr;
  QCheckBox* PasswordCheckBox = nullptr;
  QGroupBox* ProgressGroupBox = nullptr;
  QProgressBar* ProgressBar = nullptr;
  QPushButton* AbortButton = nullptr;
  QCheckBox* OutputFolderCheckBox = nullptr;

  std::unique_ptr<vellumox::FormDialogs> dialogs_;
  std::unique_ptr<TRAR> FRAR;
  bool abortPressed_ = false;                       // during the current run, so its report can say so
  std::chrono::steady_clock::time_point nextPump_;  // the progress report that repaints and pumps next
  vellumox::NoticeHandler previousNotice_;          // restored when the window goes
};
