// TExtractForm's handlers: start and end, idle and busy, choosing the archive
// and the output folder, and the extraction run.
#include "ExtractForms.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <new>
#include <system_error>

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>

#include "OutputFolderProposal.hpp"
#include "ProgressPosition.hpp"
#include "ReasonText.hpp"
#include "TextCodec.hpp"

#ifndef VELLUMOX_HOMEPAGE_URL
#error "VELLUMOX_HOMEPAGE_URL is set by the build"
#endif

namespace {

std::u16string toU16(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

// Blanks and control characters (everything up to U+0020) at both ends.
QString trimBlanksAndControls(const QString& text) {
  qsizetype first = 0;
  qsizetype last = text.size();
  while (first < last && text[first].unicode() <= 0x20) ++first;
  while (last > first && text[last - 1].unicode() <= 0x20) --last;
  return text.mid(first, last - first);
}

bool fileExists(const QString& name) { return !name.isEmpty() && QFileInfo(name).isFile(); }
bool folderExists(const QString& name) { return !name.isEmpty() && QFileInfo(name).isDir(); }

// The first dropped item when it names an existing file; empty otherwise
// (a folder, a missing file, a remote address).
QString droppedFile(const QList<QUrl>& urls) {
  if (urls.isEmpty() || !urls.constFirst().isLocalFile()) return QString();
  const QString name = QDir::toNativeSeparators(urls.constFirst().toLocalFile());
  return fileExists(name) ? name : QString();
}

QString withTrailingSeparator(QString folder) {
  const QChar separator = QLatin1Char(vellumox::NativePathStyle.separator);
  if (!folder.endsWith(separator)) folder += separator;
  return folder;
}

// The component's notices, shown by a window's dialogs. A named type so the
// window can tell its own handler from one installed after it.
struct WindowNotice {
  TExtractForm* form;
  vellumox::FormDialogs* dialogs;
  void operator()(const std::string& caption, const std::string& text) const {
    dialogs->showNotice(QString::fromStdString(caption), QString::fromStdString(text));
  }
};

// Turns the window idle again however the run ends.
class IdleOnExit {
 public:
  explicit IdleOnExit(TExtractForm& form) : form_(form) {}
  ~IdleOnExit() { form_.EnableControls(true); }
  IdleOnExit(const IdleOnExit&) = delete;
  IdleOnExit& operator=(const IdleOnExit&) = delete;

 private:
  TExtractForm& form_;
};

// The file system's own form of a name, so names that are not valid text still match.
std::filesystem::path nativePath(const QString& name) {
#if defined(_WIN32)
  return std::filesystem::path(toU16(name));
#else
  return std::filesystem::path(QFile::encodeName(name).toStdString());
#endif
}

}  // namespace

bool IsFolderEmpty(const QString& Folder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(nativePath(Folder), error);
  // A folder that cannot be listed counts as holding files, so the person is asked.
  if (error) return false;
  return entries == std::filesystem::directory_iterator();
}

TExtractForm::TExtractForm(std::unique_ptr<vellumox::FormDialogs> dialogs, const QStringList& arguments,
                           QWidget* parent)
    : QWidget(parent), dialogs_(std::move(dialogs)) {
  createControls();
  connectHandlers();
  FormCreate(arguments);
}

TExtractForm::~TExtractForm() { FormDestroy(); }

void TExtractForm::connectHandlers() {
  const auto wire = [this](QAbstractButton* control, void (TExtractForm::*handler)()) {
    connect(control, &QAbstractButton::clicked, this,
            [this, handler] { runHandler([this, handler] { (this->*handler)(); }); });
  };
  wire(RARFileButton, &TExtractForm::RARFileButtonClick);
  wire(OutputFolderButton, &TExtractForm::OutputFolderButtonClick);
  wire(ExtractButton, &TExtractForm::ExtractButtonClick);
  wire(CloseButton, &TExtractForm::CloseButtonClick);
  wire(AbortButton, &TExtractForm::AbortButtonClick);
  wire(PasswordCheckBox, &TExtractForm::PasswordCheckBoxClick);
}

void TExtractForm::runHandler(const std::function<void()>& handler) noexcept {
  QString failure;
  try {
    handler();
    return;
  } catch (const std::bad_alloc&) {
    failure = QStringLiteral("There is not enough memory to go on.");
  } catch (const std::exception& error) {
    failure = QString::fromLocal8Bit(error.what());
  } catch (...) {}
  if (failure.isEmpty()) failure = QStringLiteral("An unexpected failure stopped the operation.");
  // The component has closed its archive handle while the failure left it,
  // and a run's clean-up has made the window idle; only the report is left.
  try {
    showError(failure);
  } catch (...) {
    // Nothing more can be said; the window stays usable.
  }
}

void TExtractForm::FormCreate(const QStringList& arguments) {
  FRAR = std::make_unique<TRAR>(nullptr);
  FRAR->SetOnPasswordRequired(
      [this](TRAR* Sender, bool HeaderPassword, const std::string& FileName, std::string& NewPassword, bool& Cancel) {
        RARPasswordRequired(Sender, HeaderPassword, FileName, NewPassword, Cancel);
      });
  FRAR->SetOnProgress([this](TRAR* Sender, const std::u16string& FileName, uint64_t ArchiveBytesTotal,
                             uint64_t ArchiveBytesDone, uint64_t FileBytesTotal, uint64_t FileBytesDone) {
    RARProgress(Sender, FileName, ArchiveBytesTotal, ArchiveBytesDone, FileBytesTotal, FileBytesDone);
  });
  // The component's notices (an engine too old) become message boxes.
  previousNotice_ = vellumox::setNoticeHandler(WindowNotice{this, dialogs_.get()});

  // A relative name is made absolute first, or the proposal would be a folder
  // at the root of the file system.
  if (arguments.size() == 1 && fileExists(arguments.constFirst()))
    SetArchiveFile(QDir::toNativeSeparators(QFileInfo(arguments.constFirst()).absoluteFilePath()));
  // Drops were enabled with the controls (setAcceptDrops).
}

void TExtractForm::FormDestroy() {
  if (!FRAR) return;
  // Hand the notices back, unless a later handler has taken them over since.
  vellumox::NoticeHandler current = vellumox::setNoticeHandler(std::move(previousNotice_));
  const WindowNotice* mine = current.target<WindowNotice>();
  if (mine == nullptr || mine->form != this) vellumox::setNoticeHandler(std::move(current));
  FRAR.reset();  // releases the engine
}

void TExtractForm::FormCloseQuery(bool& CanClose) { CanClose = CloseButton->isEnabled(); }

void TExtractForm::closeEvent(QCloseEvent* event) {
  bool canClose = true;
  FormCloseQuery(canClose);
  if (canClose)
    event->accept();
  else
    event->ignore();  // busy: refused, and forgotten
}

void TExtractForm::CloseButtonClick() { close(); }

void TExtractForm::AbortButtonClick() {
  abortPressed_ = true;
  FRAR->Abort();
}

void TExtractForm::HomepageLabelClick() { dialogs_->openExternally(QUrl(QStringLiteral(VELLUMOX_HOMEPAGE_URL))); }

bool TExtractForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == HomepageLabel && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
      HomepageLabel->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
    runHandler([this] { HomepageLabelClick(); });
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TExtractForm::PasswordCheckBoxClick() {
  const bool checked = PasswordCheckBox->isChecked();
  PasswordEdit->setEnabled(checked);
  setFieldColour(PasswordEdit, checked);
}

void TExtractForm::EnableControls(bool Enable) {
  for (QWidget* control :
       std::initializer_list<QWidget*>{RARFileEdit, RARFileButton, PasswordCheckBox, PasswordEdit, OutputFolderEdit,
                                       OutputFolderButton, ExtractButton, CloseButton})
    control->setEnabled(Enable);
  AbortButton->setEnabled(!Enable);
  if (Enable) {
    setFieldColour(RARFileEdit, true);
    setFieldColour(OutputFolderEdit, true);
    PasswordCheckBoxClick();
  } else {
    setFieldColour(RARFileEdit, false);
    setFieldColour(PasswordEdit, false);
    setFieldColour(OutputFolderEdit, false);
  }
  ProgressBar->setValue(0);
  repaint();
  QCoreApplication::processEvents();
}

void TExtractForm::showError(const QString& text, const QString& details) {
  dialogs_->showMessage(this, text, QStringLiteral("Error"), vellumox::MessageIcon::Error, details);
}

void TExtractForm::SetArchiveFile(const QString& FileName) {
  RARFileEdit->setText(FileName);
  try {
    OutputFolderEdit->setText(vellumox::proposeOutputFolder(FileName));
  } catch (const std::exception&) {
    showError(QStringLiteral("Failed to open this file."));
  }
}

void TExtractForm::RARFileButtonClick() {
  if (const std::optional<QString> chosen = dialogs_->chooseArchive(this)) SetArchiveFile(*chosen);
}

void TExtractForm::WMDropFiles(const QList<QUrl>& urls) {
  // The first dropped item only; anything that is not an existing file is ignored.
  const QString name = droppedFile(urls);
  if (!name.isEmpty()) SetArchiveFile(name);
}

void TExtractForm::dragEnterEvent(QDragEnterEvent* event) {
  // Refused at the cursor unless the drop would be taken.
  if (!droppedFile(event->mimeData()->urls()).isEmpty())
    event->acceptProposedAction();
  else
    event->ignore();
}

void TExtractForm::dragMoveEvent(QDragMoveEvent* event) {
  if (!droppedFile(event->mimeData()->urls()).isEmpty())
    event->acceptProposedAction();
  else
    event->ignore();
}

void TExtractForm::dropEvent(QDropEvent* event) {
  event->acceptProposedAction();
  const QList<QUrl> urls = event->mimeData()->urls();
  runHandler([this, &urls] { WMDropFiles(urls); });
}

void TExtractForm::OutputFolderButtonClick() {
  const QString typed = OutputFolderEdit->text();
  const QString start = folderExists(typed) ? typed : vellumox::folderPartOf(RARFileEdit->text());
  const std::optional<QString> chosen = dialogs_->chooseFolder(this, QStringLiteral("Select a output folder"), start);
  if (chosen) OutputFolderEdit->setText(withTrailingSeparator(*chosen));
}

void TExtractForm::ExtractButtonClick() {
  RARFileEdit->setText(trimBlanksAndControls(RARFileEdit->text()));
  OutputFolderEdit->setText(trimBlanksAndControls(OutputFolderEdit->text()));

  const QString archive = RARFileEdit->text();
  if (!fileExists(archive)) {
    showError(QStringLiteral("RAR file do not exists."));
    return;
  }
  if (!FRAR->OpenArchive(toU16(archive))) {
    showError(archive.contains(QStringLiteral(".part"))
                  ? QStringLiteral("Failed to open file. (This archive may be have multi-volumes, you need to put all "
                                   "volumes in the same folder before starting extraction.)")
                  : QStringLiteral("Failed to open file."),
              vellumox::reasonText(FRAR->LastReason()));
    return;
  }

  // The run keeps the folder read here, whatever a drop does to the field meanwhile.
  const QString output = OutputFolderEdit->text();
  // An empty destination would resolve to the file system's root once the
  // separator is added.
  if (output.isEmpty()) {
    showError(QStringLiteral("Please enter an output folder."));
    return;
  }
  if (folderExists(output) && !IsFolderEmpty(output)) {
    const QString question =
        QStringLiteral("The output folder \"%1\" is not empty, do you want to overwrite it?").arg(output);
    if (!dialogs_->confirm(this, QStringLiteral("Confirm"), question)) return;
  }

  abortPressed_ = false;
  nextPump_ = {};  // the run's first report pumps at once
  EnableControls(false);
  IdleOnExit idle(*this);
  const bool extracted = FRAR->Extract(vellumox::wideToAnsi(toU16(output)), true, nullptr);
  // Events are taken at most once per interval during the run: a click made
  // after the last pass (on "open the folder", say) counts before the outcome
  // is acted on. The last position reported is on screen while it is shown.
  QCoreApplication::processEvents();
  ProgressBar->repaint();
  if (extracted) {
    // Completed, but a link or name refused on the way is said too.
    dialogs_->showMessage(this, QStringLiteral("The extraction is completed."), QStringLiteral("Information"),
                          vellumox::MessageIcon::Information, vellumox::noticesText(FRAR->Notices()));
    if (OutputFolderCheckBox->isChecked())
      dialogs_->openExternally(QUrl::fromLocalFile(QFileInfo(output).absoluteFilePath()));
  } else {
    TRARReason why = FRAR->LastReason();
    if (abortPressed_ && why.Kind == RAR_REASON_NONE) why.Kind = RAR_REASON_STOPPED;
    QString details = vellumox::reasonText(why);
    if (const QString refused = vellumox::noticesText(FRAR->Notices()); !refused.isEmpty())
      details += (details.isEmpty() ? QString() : QStringLiteral("\n")) + refused;
    showError(QStringLiteral("Failed to extract file."), details);
  }
}

void TExtractForm::RARProgress(TRAR*, const std::u16string&, uint64_t ArchiveBytesTotal, uint64_t ArchiveBytesDone,
                               uint64_t, uint64_t) {
  const int position = vellumox::progressPosition(ArchiveBytesTotal, ArchiveBytesDone);
  if (position != ProgressBar->value()) {
    // The bar would repaint itself at once, and a repaint waits for the
    // display server, about a millisecond: repainting on every report made a
    // run half as slow again. With updates held the change is only marked,
    // and drawn by the next pass over events.
    ProgressBar->setUpdatesEnabled(false);
    ProgressBar->setValue(position);
    ProgressBar->setUpdatesEnabled(true);
  }
  // Reports come hundreds of times a second: the first of a run and then one
  // per interval take pending events, which draws the bar.
  const auto now = std::chrono::steady_clock::now();
  if (now < nextPump_) return;
  nextPump_ = now + kProgressPumpInterval;
  QCoreApplication::processEvents();
}

void TExtractForm::RARPasswordRequired(TRAR*, bool, const std::string&, std::string& NewPassword, bool& Cancel) {
  NewPassword.clear();
  Cancel = false;
  // As typed: a password may begin or end with blanks.
  if (PasswordCheckBox->isChecked()) NewPassword = vellumox::wideToAnsi(toU16(PasswordEdit->text()));
}
