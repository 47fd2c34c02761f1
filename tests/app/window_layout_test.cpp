// The window's controls, their places, texts and states, and the switch
// between idle and busy.
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include "window_fixture.hpp"

namespace app_test {
namespace {

// Compares the window with a table of its controls, then drives it through its states. The table
// gives each control's class, parent, place and text, and the places are scaled to the screen's
// resolution before they are compared. Further tests read the initial state, walk the focus chain,
// send keys and clicks, and call EnableControls to switch to busy and back. The expected colours
// come from the application palette, so the checks don't depend on the theme.
struct ControlCase {
  const char* name;
  const char* kind;
  const char* parent;
  QRect designed;
  const char* text;
};

// The kinds keep their text under different names. Push buttons and check boxes both match as
// QAbstractButton. Any other widget gives an empty text, so the progress bar's row holds ""
// whatever the bar displays.
QString textOf(QWidget* widget) {
  if (auto* box = qobject_cast<QGroupBox*>(widget)) return box->title();
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  return QString();
}

// Places are relative to the parent and in pixels at 120 dpi. In a group the edit ends at 11 + 396
// = 407, as does the button at 317 + 90. The password check box belongs to the window, not to the
// group box it overlaps: it covers y 100 to 117, across the top edge of the group at 106, whose
// own title is empty.
const ControlCase kControls[] = {
    {"RARFileGroupBox", "QGroupBox", "ExtractForm", {8, 10, 420, 86}, "RAR File"},
    {"RARFileEdit", "QLineEdit", "RARFileGroupBox", {11, 22, 396, 24}, ""},
    {"RARFileButton", "QPushButton", "RARFileGroupBox", {317, 52, 90, 25}, "Browse..."},
    {"OutputFolderGroupBox", "QGroupBox", "ExtractForm", {8, 172, 420, 86}, "Output Folder"},
    {"OutputFolderEdit", "QLineEdit", "OutputFolderGroupBox", {11, 22, 396, 24}, ""},
    {"OutputFolderButton", "QPushButton", "OutputFolderGroupBox", {317, 52, 90, 25}, "Select..."},
    {"ExtractButton", "QPushButton", "ExtractForm", {243, 356, 90, 25}, "Extract"},
    {"CloseButton", "QPushButton", "ExtractForm", {339, 356, 89, 25}, "Close"},
    {"PasswordGroupBox", "QGroupBox", "ExtractForm", {8, 106, 420, 60}, ""},
    {"PasswordEdit", "QLineEdit", "PasswordGroupBox", {11, 18, 396, 24}, ""},
    {"PasswordCheckBox", "QCheckBox", "ExtractForm", {19, 100, 80, 17}, "Password"},
    {"ProgressGroupBox", "QGroupBox", "ExtractForm", {8, 264, 420, 86}, "Progress"},
    {"ProgressBar", "QProgressBar", "ProgressGroupBox", {11, 22, 396, 21}, ""},
    {"AbortButton", "QPushButton", "ProgressGroupBox", {317, 52, 90, 25}, "Abort"},
    {"OutputFolderCheckBox",
     "QCheckBox",
     "OutputFolderGroupBox",
     {11, 56, 240, 17},
     "Show extracted files when complete"},
};

using Layout = WindowTest;

// Each number is scaled by itself and rounded to the nearest pixel. At 96 dpi the factor is 0.8,
// so 8 becomes 6.4 and then 6, and 86 becomes 68.8 and then 69. At 144 dpi the factor is 1.2, and
// 8 becomes 9.6 and then 10.
TEST(DesignScale, ScalesEveryCoordinateFrom120Dpi) {
  EXPECT_EQ(vellumox::scaleFromDesign(QRect(8, 10, 420, 86), 120), QRect(8, 10, 420, 86));
  EXPECT_EQ(vellumox::scaleFromDesign(QRect(8, 10, 420, 86), 96), QRect(6, 8, 336, 69));
  EXPECT_EQ(vellumox::scaleFromDesign(QRect(8, 10, 420, 86), 144), QRect(10, 12, 504, 103));
}

TEST_F(Layout, EveryControlHasItsKindParentPlaceAndText) {
  for (const ControlCase& c : kControls) {
    SCOPED_TRACE(c.name);
    QWidget* widget = control(c.name);
    // The lookup only records a failure for a missing control, so the test has to stop here before
    // the pointer is used.
    ASSERT_NE(widget, nullptr);
    // Goes by class name through Qt's meta-object, so a subclass of the expected kind passes as
    // well.
    EXPECT_TRUE(widget->inherits(c.kind));
    ASSERT_NE(widget->parentWidget(), nullptr);
    EXPECT_EQ(widget->parentWidget()->objectName(), QString::fromLatin1(c.parent));
    EXPECT_EQ(widget->geometry(), vellumox::scaleFromDesign(c.designed, dpi()));
    EXPECT_EQ(textOf(widget), QString::fromUtf8(c.text));
  }
}

TEST_F(Layout, WindowIsFixedWithCloseButtonOnly) {
  TExtractForm& w = window();
  EXPECT_EQ(w.objectName(), "ExtractForm");
  EXPECT_EQ(w.windowTitle(), "Vellumox");
  // Equal minimum and maximum sizes are what keep the window from being resized. The width 436 is
  // the 420 of the groups with 8 on either side.
  const QSize client(scaled(436), scaled(387));
  EXPECT_EQ(w.minimumSize(), client);
  EXPECT_EQ(w.maximumSize(), client);
  const Qt::WindowFlags flags = w.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  // The font is set in pixels and scaled like the places, so that texts keep fitting their
  // controls at other resolutions.
  EXPECT_EQ(w.font().pixelSize(), scaled(13));
  // Reads the family that was asked for, so the test passes on systems where that font is not
  // installed.
  EXPECT_EQ(w.font().families().value(0), "Tahoma");
  EXPECT_TRUE(w.acceptDrops());
  for (int size : {16, 32, 48, 64, 128})
    EXPECT_TRUE(w.windowIcon().availableSizes().contains(QSize(size, size))) << size;
}

TEST_F(Layout, InitialStateIsIdle) {
  for (const char* name : {"RARFileEdit", "RARFileButton", "PasswordCheckBox", "OutputFolderEdit", "OutputFolderButton",
                           "ExtractButton", "CloseButton", "OutputFolderCheckBox"})
    EXPECT_TRUE(control(name)->isEnabled()) << name;
  EXPECT_FALSE(control("PasswordEdit")->isEnabled());
  EXPECT_FALSE(control("AbortButton")->isEnabled());
  EXPECT_FALSE(control<QCheckBox>("PasswordCheckBox")->isChecked());
  EXPECT_TRUE(control<QCheckBox>("OutputFolderCheckBox")->isChecked());

  auto* password = control<QLineEdit>("PasswordEdit");
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  // The mask character comes from the widget's style, so the field itself has to be passed for a
  // style set on it to answer.
  EXPECT_EQ(password->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, password), '*');
  // The disabled field is painted in the button colour, while an enabled one keeps the normal base
  // colour.
  EXPECT_EQ(password->palette().color(QPalette::Base), QApplication::palette().color(QPalette::Button));
  EXPECT_EQ(control("RARFileEdit")->palette().color(QPalette::Base), QApplication::palette().color(QPalette::Base));

  auto* bar = control<QProgressBar>("ProgressBar");
  EXPECT_EQ(bar->minimum(), 0);
  EXPECT_EQ(bar->maximum(), 100);
  EXPECT_EQ(bar->value(), 0);
  // A default button would react to Enter from another field, so no button may be one or become
  // one by taking the focus.
  for (QPushButton* button : window().findChildren<QPushButton*>()) {
    EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();
    EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
  }
}

TEST_F(Layout, TabOrderFollowsGroupsAndTheirControls) {
  const QStringList expected = {"RARFileEdit",      "RARFileButton",        "PasswordCheckBox",   "PasswordEdit",
                                "OutputFolderEdit", "OutputFolderCheckBox", "OutputFolderButton", "AbortButton",
                                "ExtractButton",    "CloseButton"};
  QStringList order;
  QWidget* start = control("RARFileEdit");
  QWidget* current = start;
  // Follows Qt's ring of widgets from the first field until it comes round again. The limit of 50
  // names ends the walk if the ring does not lead back to the start.
  do {
    // Group boxes and labels are in the ring too and are left out by their focus policy. The
    // policy does not depend on being enabled, so PasswordEdit and AbortButton are listed although
    // they start disabled.
    if (current->focusPolicy() & Qt::TabFocus) order << current->objectName();
    current = current->nextInFocusChain();
  } while (current != start && order.size() < 50);
  EXPECT_EQ(order, expected);
}

TEST_F(Layout, HomepageLabelIsUnderlinedRightAlignedAndOpensTheHomePage) {
  auto* label = control<QLabel>("HomepageLabel");
  EXPECT_EQ(label->text(), VELLUMOX_HOMEPAGE_HOST);
  // The right edge is what is fixed, at 135 in the design; a longer text makes the label grow to
  // the left.
  EXPECT_EQ(label->x() + label->width(), scaled(135));
  EXPECT_EQ(label->y(), scaled(356));
  // The label must be at least as wide as its text in the current font, or the text would be cut
  // off.
  EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
  EXPECT_TRUE(label->font().underline());
  EXPECT_TRUE(label->alignment() & Qt::AlignRight);
  EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(label->palette().color(QPalette::WindowText), QApplication::palette().color(QPalette::WindowText));

  window().show();
  QTest::mouseClick(label, Qt::LeftButton);
  // The address goes to the scripted dialogs, so no browser is started. Exactly one entry shows
  // that a click opens the page once.
  ASSERT_EQ(script.opened.size(), 1u);
  EXPECT_EQ(script.opened[0], QUrl(VELLUMOX_HOMEPAGE_URL));
}

TEST_F(Layout, EnterStartsNothingAndEscapeClosesNothing) {
  window().show();
  auto* extract = control<QPushButton>("ExtractButton");
  // Gives the Extract button the focus, the case in which Enter would be most likely to press it.
  extract->setFocus();
  QTest::keyClick(extract, Qt::Key_Return);
  // Return on the main keyboard and Enter on the keypad are separate keys in Qt, so both are
  // tried.
  QTest::keyClick(control("RARFileEdit"), Qt::Key_Enter);
  QTest::keyClick(&window(), Qt::Key_Escape);
  // Nothing has been filled in, so a started extraction would have shown itself by a message.
  EXPECT_TRUE(script.messages.empty()) << "an extraction was started";
  EXPECT_TRUE(window().isVisible());
}

TEST_F(Layout, PasswordCheckBoxTogglesTheFieldAndKeepsItsText) {
  window().show();
  auto* box = control<QCheckBox>("PasswordCheckBox");
  auto* password = control<QLineEdit>("PasswordEdit");
  const QColor windowColour = QApplication::palette().color(QPalette::Base);
  const QColor buttonFace = QApplication::palette().color(QPalette::Button);

  QTest::mouseClick(box, Qt::LeftButton);
  EXPECT_TRUE(password->isEnabled());
  EXPECT_EQ(password->palette().color(QPalette::Base), windowColour);
  // The spaces at both ends and in the middle must survive, since they can be part of a password;
  // trimming the text would fail the comparisons below.
  QTest::keyClicks(password, " se cret ");

  // Switching off must only disable and recolour the field. The text stays, and the third click
  // brings the same password back into use.
  QTest::mouseClick(box, Qt::LeftButton);
  EXPECT_FALSE(password->isEnabled());
  EXPECT_EQ(password->palette().color(QPalette::Base), buttonFace);
  EXPECT_EQ(password->text(), " se cret ");

  QTest::mouseClick(box, Qt::LeftButton);
  EXPECT_TRUE(password->isEnabled());
  EXPECT_EQ(password->text(), " se cret ");
}

TEST_F(Layout, BusyDisablesInputsAndRefusesToClose) {
  window().show();
  // A value other than 0, so that the later check proves that the switch to busy resets the bar.
  control<QProgressBar>("ProgressBar")->setValue(40);
  window().EnableControls(false);

  for (const char* name : {"RARFileEdit", "RARFileButton", "PasswordCheckBox", "PasswordEdit", "OutputFolderEdit",
                           "OutputFolderButton", "ExtractButton", "CloseButton"})
    EXPECT_FALSE(control(name)->isEnabled()) << name;
  // The group boxes must stay enabled, because Qt disables all children of a disabled widget.
  // Disabling the progress group would take Abort with it, and disabling the output group would
  // take its check box.
  for (const char* name : {"AbortButton", "OutputFolderCheckBox", "HomepageLabel", "RARFileGroupBox",
                           "PasswordGroupBox", "OutputFolderGroupBox", "ProgressGroupBox"})
    EXPECT_TRUE(control(name)->isEnabled()) << name;
  const QColor buttonFace = QApplication::palette().color(QPalette::Button);
  for (const char* name : {"RARFileEdit", "PasswordEdit", "OutputFolderEdit"})
    EXPECT_EQ(control(name)->palette().color(QPalette::Base), buttonFace) << name;
  EXPECT_EQ(control<QProgressBar>("ProgressBar")->value(), 0);

  // close returns false when the window ignores the close event, which is how a running extraction
  // is protected from being closed.
  EXPECT_FALSE(window().close());
  EXPECT_TRUE(window().isVisible());

  // Back to idle the earlier request is forgotten; a new one is granted.
  window().EnableControls(true);
  // A remembered request would close the window at this point, as soon as it is idle again.
  EXPECT_TRUE(window().isVisible());
  EXPECT_FALSE(control("AbortButton")->isEnabled());
  EXPECT_EQ(control("RARFileEdit")->palette().color(QPalette::Base), QApplication::palette().color(QPalette::Base));
  QTest::mouseClick(control("CloseButton"), Qt::LeftButton);
  EXPECT_FALSE(window().isVisible());
}

// Leaving the busy state must not simply enable everything: the password field returns to what its
// check box says, in its enabled state and in its colour.
TEST_F(Layout, IdleAgainThePasswordFieldFollowsTheCheckBox) {
  for (bool checked : {false, true}) {
    SCOPED_TRACE(checked);
    // A new window for each round, so that the second does not inherit the state left by the
    // first.
    makeForm();
    control<QCheckBox>("PasswordCheckBox")->setChecked(checked);
    window().EnableControls(false);
    window().EnableControls(true);
    EXPECT_EQ(control("PasswordEdit")->isEnabled(), checked);
    EXPECT_EQ(control("PasswordEdit")->palette().color(QPalette::Base),
              QApplication::palette().color(checked ? QPalette::Base : QPalette::Button));
  }
}

}  // namespace
}  // namespace app_test
