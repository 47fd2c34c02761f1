// The window's controls: names, kinds, parents, places designed at 120 pixels
// per inch, texts, initial states and tab order.
#include <iterator>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>

#include "DesignScale.hpp"
#include "ExtractForms.hpp"
#include "ProgressPosition.hpp"

#ifndef VELLUMOX_HOMEPAGE_HOST
#error "VELLUMOX_HOMEPAGE_HOST is set by the build"
#endif

namespace {

using vellumox::scaleFromDesign;

// Masks typed passwords with "*" whatever the style's own mask character.
class AsteriskMaskStyle final : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

double logicalDpi(const QWidget& window) {
  const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  return screen ? screen->logicalDotsPerInchY() : vellumox::kDesignDpi;
}

// Tahoma with a character height of 13 designed pixels; where it is missing,
// the closest sans font the system has.
QFont windowFont(double dpi) {
  QFont font;
  // Tahoma is narrow for its height; the condensed DejaVu face comes closest.
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(scaleFromDesign(13, dpi));
  return font;
}

QIcon applicationIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128})
    icon.addFile(QStringLiteral(":/icons/hicolor/%1x%1/apps/vellumox.png").arg(size), QSize(size, size));
  return icon;
}

template <typename Control>
Control* place(Control* widget, const char* name, int left, int top, int width, int height, double dpi) {
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(scaleFromDesign(QRect(left, top, width, height), dpi));
  return widget;
}

QPushButton* button(const QString& text, QWidget* parent) {
  auto* result = new QPushButton(text, parent);
  // No default button: Enter starts nothing.
  result->setAutoDefault(false);
  result->setDefault(false);
  return result;
}

}  // namespace

void TExtractForm::createControls() {
  const double dpi = logicalDpi(*this);
  setObjectName(QStringLiteral("ExtractForm"));
  setWindowTitle(QStringLiteral("Vellumox"));
  // Fixed border, system menu and close button only.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(scaleFromDesign(436, dpi), scaleFromDesign(387, dpi));
  setFont(windowFont(dpi));
  setWindowIcon(applicationIcon());
  setAcceptDrops(true);

  // Widgets are owned by their Qt parents from here on.
  RARFileGroupBox = place(new QGroupBox(QStringLiteral("RAR File"), this), "RARFileGroupBox", 8, 10, 420, 86, dpi);
  RARFileEdit = place(new QLineEdit(RARFileGroupBox), "RARFileEdit", 11, 22, 396, 24, dpi);
  RARFileButton = place(button(QStringLiteral("Browse..."), RARFileGroupBox), "RARFileButton", 317, 52, 90, 25, dpi);

  OutputFolderGroupBox =
      place(new QGroupBox(QStringLiteral("Output Folder"), this), "OutputFolderGroupBox", 8, 172, 420, 86, dpi);
  OutputFolderEdit = place(new QLineEdit(OutputFolderGroupBox), "OutputFolderEdit", 11, 22, 396, 24, dpi);
  OutputFolderButton =
      place(button(QStringLiteral("Select..."), OutputFolderGroupBox), "OutputFolderButton", 317, 52, 90, 25, dpi);

  ExtractButton = place(button(QStringLiteral("Extract"), this), "ExtractButton", 243, 356, 90, 25, dpi);
  CloseButton = place(button(QStringLiteral("Close"), this), "CloseButton", 339, 356, 89, 25, dpi);

  PasswordGroupBox = place(new QGroupBox(this), "PasswordGroupBox", 8, 106, 420, 60, dpi);
  PasswordEdit = place(new QLineEdit(PasswordGroupBox), "PasswordEdit", 11, 18, 396, 24, dpi);
  PasswordEdit->setEchoMode(QLineEdit::Password);
  auto* mask = new AsteriskMaskStyle;
  mask->setParent(this);
  PasswordEdit->setStyle(mask);
  PasswordEdit->setEnabled(false);
  setFieldColour(PasswordEdit, false);

  // Sized to its text, its right edge kept where the design puts it.
  HomepageLabel = new QLabel(QStringLiteral(VELLUMOX_HOMEPAGE_HOST), this);
  HomepageLabel->setObjectName(QStringLiteral("HomepageLabel"));
  QFont underlined = font();
  underlined.setUnderline(true);
  HomepageLabel->setFont(underlined);
  HomepageLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
  HomepageLabel->setCursor(Qt::PointingHandCursor);
  HomepageLabel->adjustSize();
  const int labelRight = scaleFromDesign(19 + 116, dpi);
  HomepageLabel->move(labelRight - HomepageLabel->width(), scaleFromDesign(356, dpi));
  HomepageLabel->installEventFilter(this);

  // Over the top edge of the password group box, as its caption: created
  // after the box so it is drawn above it, with an opaque background that
  // interrupts the frame line.
  PasswordCheckBox = place(new QCheckBox(QStringLiteral("Password"), this), "PasswordCheckBox", 19, 100, 80, 17, dpi);
  PasswordCheckBox->setAutoFillBackground(true);
  PasswordCheckBox->raise();

  ProgressGroupBox = place(new QGroupBox(QStringLiteral("Progress"), this), "ProgressGroupBox", 8, 264, 420, 86, dpi);
  ProgressBar = place(new QProgressBar(ProgressGroupBox), "ProgressBar", 11, 22, 396, 21, dpi);
  ProgressBar->setRange(0, vellumox::kProgressMaximum);
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(false);
  AbortButton = place(button(QStringLiteral("Abort"), ProgressGroupBox), "AbortButton", 317, 52, 90, 25, dpi);
  AbortButton->setEnabled(false);

  OutputFolderCheckBox =
      place(new QCheckBox(QStringLiteral("Show extracted files when complete"), OutputFolderGroupBox),
            "OutputFolderCheckBox", 11, 56, 240, 17, dpi);
  OutputFolderCheckBox->setChecked(true);

  setFieldColour(RARFileEdit, true);
  setFieldColour(OutputFolderEdit, true);

  // Tab order: the window's controls by their order, each group box's own
  // controls in place of the box.
  QWidget* const order[] = {RARFileEdit,          RARFileButton,      PasswordCheckBox, PasswordEdit,  OutputFolderEdit,
                            OutputFolderCheckBox, OutputFolderButton, AbortButton,      ExtractButton, CloseButton};
  for (size_t i = 1; i < std::size(order); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

void TExtractForm::setFieldColour(QLineEdit* edit, bool windowColour) {
  QPalette palette = edit->palette();
  const QPalette& standard = QApplication::palette();
  palette.setColor(QPalette::Base, standard.color(windowColour ? QPalette::Base : QPalette::Button));
  edit->setPalette(palette);
}
