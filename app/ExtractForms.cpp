// TExtractForm's handlers: start and end, idle and busy, choosing the archive
// and the output folder, and the extraction run.
#include "ExtractForms.hpp"

#include <filesystem>
#include <system_error>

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
#include "TextCodec.hpp"

#ifndef VELLUMOX_HOMEPAGE_URL
#error "VELLUMOX_HOMEPAGE_URL is set by the build"
#endif

namespace {

std::u16string toU16(const QString& Text) {
  return std::u16string(reinterpret_cast<const char16_t*>(Text.utf16()), static_cast<size_t>(Text.size()));
}

// Blanks and control characters (everything up to U+0020) at both ends.
QString trimBlanksAndControls(const QString& Text) {
  qsizetype first = 0;
  qsizetype last = Text.size();
  while (first < last && Text[first].unicode() <= 0x20) ++first;
  while (last > first && Text[last - 1].unicode() <= 0x20) --last;
  return Text.mid(first, last - first);
}

bool fileExists(const QString& Name) { return !Name.isEmpty() && QFileInfo(Name).isFile(); }
bool folderExists(const QString& Name) { return !Name.isEmpty() && QFileInfo(Name).isDir(); }

QString withTrailingSeparator(QString Folder) {
  const QChar separator = QLatin1Char(vellumox::NativePathStyle.Separator);
  if (!Folder.endsWith(separator)) Folder += separator;
  return Folder;
}

// The component's notices, shown by a window's dialogs. A named type so the
// window can tell its own handler from one installed after it.
struct WindowNotice {
  TExtractForm* Form;
  vellumox::FormDialogs* Dialogs;
  void operator()(const std::string& Caption, const std::string& Text) const {
    Dialogs->showNotice(QString::fromStdString(Caption), QString::fromStdString(Text));
  }
};

// Turns the window idle again however the run ends.
class IdleOnExit {
 public:
  explicit IdleOnExit(TExtractForm& Form) : form_(Form) {}
  ~IdleOnExit() { form_.EnableControls(true); }
  IdleOnExit(const IdleOnExit&) = delete;
  IdleOnExit& operator=(const IdleOnExit&) = delete;

 private:
  TExtractForm& form_;
};

// The file system's own form of a name, so names that are not valid text still match.
std::filesystem::path nativePath(const QString& Name) {
#if defined(_WIN32)
  return std::filesystem::path(toU16(Name));
#else
  return std::filesystem::path(QFile::encodeName(Name).toStdString());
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

TExtractForm::TExtractForm(std::unique_ptr<vellumox::FormDialogs> Dialogs, const QStringList& Arguments,
                           QWidget* Parent)
    : QWidget(Parent), FDialogs(std::move(Dialogs)) {
  CreateControls();
  ConnectHandlers();
  FormCreate(Arguments);
}

TExtractForm::~TExtractForm() { FormDestroy(); }

void TExtractForm::ConnectHandlers() {
  connect(RARFileButton, &QPushButton::clicked, this, [this] { RARFileButtonClick(); });
  connect(OutputFolderButton, &QPushButton::clicked, this, [this] { OutputFolderButtonClick(); });
  connect(ExtractButton, &QPushButton::clicked, this, [this] { ExtractButtonClick(); });
  connect(CloseButton, &QPushButton::clicked, this, [this] { CloseButtonClick(); });
  connect(AbortButton, &QPushButton::clicked, this, [this] { AbortButtonClick(); });
  connect(PasswordCheckBox, &QCheckBox::clicked, this, [this] { PasswordCheckBoxClick(); });
}

void TExtractForm::FormCreate(const QStringList& Arguments) {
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
  FPreviousNotice = vellumox::SetNoticeHandler(WindowNotice{this, FDialogs.get()});

  // A relative name is made absolute first, or the proposal would be a folder
  // at the root of the file system.
  if (Arguments.size() == 1 && fileExists(Arguments.constFirst()))
    SetArchiveFile(QDir::toNativeSeparators(QFileInfo(Arguments.constFirst()).absoluteFilePath()));
  // Drops were enabled with the controls (setAcceptDrops).
}

void TExtractForm::FormDestroy() {
  if (!FRAR) return;
  // Hand the notices back, unless a later handler has taken them over since.
  vellumox::NoticeHandler current = vellumox::SetNoticeHandler(std::move(FPreviousNotice));
  const WindowNotice* mine = current.target<WindowNotice>();
  if (mine == nullptr || mine->Form != this) vellumox::SetNoticeHandler(std::move(current));
  FRAR.reset();  // releases the engine
}

void TExtractForm::FormCloseQuery(bool& CanClose) { CanClose = CloseButton->isEnabled(); }

void TExtractForm::closeEvent(QCloseEvent* Event) {
  bool canClose = true;
  FormCloseQuery(canClose);
  if (canClose)
    Event->accept();
  else
    Event->ignore();  // busy: refused, and forgotten
}

void TExtractForm::CloseButtonClick() { close(); }

void TExtractForm::AbortButtonClick() { FRAR->Abort(); }

void TExtractForm::HomepageLabelClick() { FDialogs->openExternally(QUrl(QStringLiteral(VELLUMOX_HOMEPAGE_URL))); }

bool TExtractForm::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == HomepageLabel && Event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton &&
      HomepageLabel->rect().contains(static_cast<QMouseEvent*>(Event)->position().toPoint())) {
    HomepageLabelClick();
    return true;
  }
  return QWidget::eventFilter(Watched, Event);
}

void TExtractForm::PasswordCheckBoxClick() {
  const bool checked = PasswordCheckBox->isChecked();
  PasswordEdit->setEnabled(checked);
  SetFieldColour(PasswordEdit, checked);
}

void TExtractForm::EnableControls(bool Enable) {
  for (QWidget* control :
       std::initializer_list<QWidget*>{RARFileEdit, RARFileButton, PasswordCheckBox, PasswordEdit, OutputFolderEdit,
                                       OutputFolderButton, ExtractButton, CloseButton})
    control->setEnabled(Enable);
  AbortButton->setEnabled(!Enable);
  if (Enable) {
    SetFieldColour(RARFileEdit, true);
    SetFieldColour(OutputFolderEdit, true);
    PasswordCheckBoxClick();
  } else {
    SetFieldColour(RARFileEdit, false);
    SetFieldColour(PasswordEdit, false);
    SetFieldColour(OutputFolderEdit, false);
  }
  ProgressBar->setValue(0);
  repaint();
  QCoreApplication::processEvents();
}

void TExtractForm::ShowError(const QString& Text) {
  FDialogs->showMessage(this, Text, QStringLiteral("Error"), vellumox::MessageIcon::Error);
}

void TExtractForm::SetArchiveFile(const QString& FileName) {
  RARFileEdit->setText(FileName);
  try {
    OutputFolderEdit->setText(vellumox::proposeOutputFolder(FileName));
  } catch (const std::exception&) {
    FDialogs->showMessage(this, QStringLiteral("Failed to open this file."), QStringLiteral("Error"),
                          vellumox::MessageIcon::Error);
  }
}

void TExtractForm::RARFileButtonClick() {
  if (const std::optional<QString> chosen = FDialogs->chooseArchive(this)) SetArchiveFile(*chosen);
}

void TExtractForm::WMDropFiles(const QList<QUrl>& Urls) {
  // The first dropped item only; anything that is not an existing file is ignored.
  if (Urls.isEmpty() || !Urls.constFirst().isLocalFile()) return;
  const QString name = QDir::toNativeSeparators(Urls.constFirst().toLocalFile());
  if (fileExists(name)) SetArchiveFile(name);
}

void TExtractForm::dragEnterEvent(QDragEnterEvent* Event) {
  if (Event->mimeData()->hasUrls()) Event->acceptProposedAction();
}

void TExtractForm::dragMoveEvent(QDragMoveEvent* Event) {
  if (Event->mimeData()->hasUrls()) Event->acceptProposedAction();
}

void TExtractForm::dropEvent(QDropEvent* Event) {
  Event->acceptProposedAction();
  WMDropFiles(Event->mimeData()->urls());
}

void TExtractForm::OutputFolderButtonClick() {
  const QString typed = OutputFolderEdit->text();
  const QString start = folderExists(typed) ? typed : vellumox::folderPartOf(RARFileEdit->text());
  const std::optional<QString> chosen = FDialogs->chooseFolder(this, QStringLiteral("Select a output folder"), start);
  if (chosen) OutputFolderEdit->setText(withTrailingSeparator(*chosen));
}

void TExtractForm::ExtractButtonClick() {
  RARFileEdit->setText(trimBlanksAndControls(RARFileEdit->text()));
  OutputFolderEdit->setText(trimBlanksAndControls(OutputFolderEdit->text()));

  const QString archive = RARFileEdit->text();
  if (!fileExists(archive)) {
    ShowError(QStringLiteral("RAR file do not exists."));
    return;
  }
  if (!FRAR->OpenArchive(toU16(archive))) {
    ShowError(archive.contains(QStringLiteral(".part"))
                  ? QStringLiteral("Failed to open file. (This archive may be have multi-volumes, you need to put all "
                                   "volumes in the same folder before starting extraction.)")
                  : QStringLiteral("Failed to open file."));
    return;
  }

  // The run keeps the folder read here, whatever a drop does to the field meanwhile.
  const QString output = OutputFolderEdit->text();
  // An empty destination would resolve to the file system's root once the
  // separator is added.
  if (output.isEmpty()) {
    ShowError(QStringLiteral("Please enter an output folder."));
    return;
  }
  if (folderExists(output) && !IsFolderEmpty(output)) {
    const QString question =
        QStringLiteral("The output folder \"%1\" is not empty, do you want to overwrite it?").arg(output);
    if (!FDialogs->confirm(this, QStringLiteral("Confirm"), question)) return;
  }

  EnableControls(false);
  IdleOnExit idle(*this);
  if (FRAR->Extract(vellumox::WideToAnsi(toU16(output)), true, nullptr)) {
    FDialogs->showMessage(this, QStringLiteral("The extraction is completed."), QStringLiteral("Information"),
                          vellumox::MessageIcon::Information);
    if (OutputFolderCheckBox->isChecked())
      FDialogs->openExternally(QUrl::fromLocalFile(QFileInfo(output).absoluteFilePath()));
  } else {
    ShowError(QStringLiteral("Failed to extract file."));
  }
}

void TExtractForm::RARProgress(TRAR*, const std::u16string&, uint64_t ArchiveBytesTotal, uint64_t ArchiveBytesDone,
                               uint64_t, uint64_t) {
  ProgressBar->setValue(vellumox::progressPosition(ArchiveBytesTotal, ArchiveBytesDone));
  ProgressBar->repaint();
  QCoreApplication::processEvents();
}

void TExtractForm::RARPasswordRequired(TRAR*, bool, const std::string&, std::string& NewPassword, bool& Cancel) {
  NewPassword.clear();
  Cancel = false;
  // As typed: a password may begin or end with blanks.
  if (PasswordCheckBox->isChecked()) NewPassword = vellumox::WideToAnsi(toU16(PasswordEdit->text()));
}
