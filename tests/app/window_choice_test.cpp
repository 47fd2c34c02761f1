// How an archive and an output folder reach the window: command line, file
// dialog, drops, typing, and the folder dialog.
#include <QCheckBox>
#include <QLineEdit>
#include <QTest>

#include "window_fixture.hpp"

namespace app_test {
namespace {

// Brings paths to the window by each route a user has and reads back the archive and output
// fields. The tests drive the real controls, while the scripted dialogs supply the choices and
// record what was asked. Most routes fill both fields, the second with a folder proposed from the
// archive's name; typing an archive name leaves the output folder as it is. An empty choice in the
// script stands for a cancelled dialog.
class Choice : public WindowTest {
 protected:
  QString archiveText() { return control<QLineEdit>("RARFileEdit")->text(); }
  QString outputText() { return control<QLineEdit>("OutputFolderEdit")->text(); }
};

TEST_F(Choice, OneExistingFileOnTheCommandLineFillsBothFields) {
  const auto archive = dir.path() / "movie.part1.rar";
  writeFile(archive);
  makeForm({qpath(archive)});
  EXPECT_EQ(archiveText(), qpath(archive));
  // The slash is added by hand because the path built here has none, while the proposal ends with
  // one.
  EXPECT_EQ(outputText(), qpath(dir.path() / "movie") + "/");
}

TEST_F(Choice, ARelativeNameOnTheCommandLineIsMadeAbsolute) {
  writeFile(dir.path() / "b.rar");
  const QString previous = QDir::currentPath();
  // The current folder has to be changed before the form is made, since the relative name is
  // resolved against it. It belongs to the whole process, so it is put back before any expectation
  // is checked.
  QDir::setCurrent(qpath(dir.path()));
  makeForm({"b.rar"});
  QDir::setCurrent(previous);
  EXPECT_EQ(archiveText(), qpath(dir.path() / "b.rar"));
  EXPECT_EQ(outputText(), qpath(dir.path() / "b") + "/");
}

TEST_F(Choice, AnyOtherCommandLineLeavesBothFieldsEmpty) {
  const auto archive = dir.path() / "a.rar";
  writeFile(archive);
  // No argument, two arguments, a missing file and a folder: only a single argument naming an
  // existing file is taken.
  const std::vector<QStringList> lines = {
      {}, {qpath(archive), qpath(archive)}, {qpath(dir.path() / "missing.rar")}, {qpath(dir.path())}};
  for (const QStringList& line : lines) {
    SCOPED_TRACE(line.join(' ').toStdString());
    makeForm(line);
    EXPECT_TRUE(archiveText().isEmpty());
    EXPECT_TRUE(outputText().isEmpty());
  }
  // All four windows share one script, so this covers each of them: an unusable command line is
  // ignored without a message.
  EXPECT_TRUE(script.messages.empty());
}

TEST_F(Choice, FileDialogChoiceFillsBothFieldsEvenForAMissingFile) {
  // No such file exists, yet the choice is kept. The output folder is worked out from the name
  // alone: the extension and ".part3" are cut, which leaves /nowhere/set/.
  script.archiveChoice = "/nowhere/set.part3.rar";
  QTest::mouseClick(control("RARFileButton"), Qt::LeftButton);
  EXPECT_EQ(script.archiveDialogs, 1);
  EXPECT_EQ(archiveText(), "/nowhere/set.part3.rar");
  EXPECT_EQ(outputText(), "/nowhere/set/");

  // Cancelled: nothing changes.
  script.archiveChoice.reset();
  QTest::mouseClick(control("RARFileButton"), Qt::LeftButton);
  EXPECT_EQ(archiveText(), "/nowhere/set.part3.rar");
}

TEST_F(Choice, TypingANameLeavesTheOutputFolderAlone) {
  // Differs from /dl/other/, the folder that would be proposed for the typed name, so an unwanted
  // update would show.
  control<QLineEdit>("OutputFolderEdit")->setText("/kept/");
  QTest::keyClicks(control("RARFileEdit"), "/dl/other.rar");
  EXPECT_EQ(archiveText(), "/dl/other.rar");
  EXPECT_EQ(outputText(), "/kept/");
}

TEST_F(Choice, OnlyTheFirstDroppedItemCountsAndOnlyWhenItIsAFile) {
  const auto first = dir.path() / "first.rar";
  const auto second = dir.path() / "second.rar";
  writeFile(first);
  writeFile(second);
  writeFile(dir.path() / "notes.txt");

  // Three files are dropped at once; the fields must show the first, not the last or a mixture.
  EXPECT_TRUE(drop({QUrl::fromLocalFile(qpath(first)), QUrl::fromLocalFile(qpath(second)),
                    QUrl::fromLocalFile(qpath(dir.path() / "notes.txt"))}));
  EXPECT_EQ(archiveText(), qpath(first));
  EXPECT_EQ(outputText(), qpath(dir.path() / "first") + "/");

  // A folder, a missing file or a remote address first is refused at the
  // cursor, even when a good file follows; a drop that comes anyway changes nothing.
  for (const QUrl& url : {QUrl::fromLocalFile(qpath(dir.path())), QUrl::fromLocalFile(qpath(dir.path() / "gone.rar")),
                          QUrl("https://vellumox.example/a.rar")}) {
    SCOPED_TRACE(url.toString().toStdString());
    EXPECT_FALSE(drop({url, QUrl::fromLocalFile(qpath(second))}));
    // Calls the handler directly, since drop stops at the refused drag and would not reach it.
    // This shows that the handler judges the first item itself.
    window().WMDropFiles({url, QUrl::fromLocalFile(qpath(second))});
    EXPECT_EQ(archiveText(), qpath(first));
  }

  // Any existing file is taken, whatever its name; extracting judges it.
  EXPECT_TRUE(drop({QUrl::fromLocalFile(qpath(dir.path() / "notes.txt"))}));
  EXPECT_EQ(archiveText(), qpath(dir.path() / "notes.txt"));
  EXPECT_EQ(outputText(), qpath(dir.path() / "notes") + "/");
  EXPECT_TRUE(script.messages.empty());
}

// Uses real files, so the check for taken names runs against the disk here and not against a list.
TEST_F(Choice, TheProposalNeverNamesTheArchiveOrAnotherFile) {
  const auto folder = dir.path() / "dl";
  writeFile(folder / "comic.cbr");
  writeFile(folder / "photos.exe");
  writeFile(folder / "photos");  // a file where the folder would go
  writeFile(folder / "backup");
  std::filesystem::create_directories(folder / "comic");  // a folder is fine: Extract asks first
  // A link whose target does not exist still holds its name. A plain existence check follows the
  // link and reports nothing there, which would wrongly leave "backup (2)" free.
  std::filesystem::create_symlink(folder / "nowhere", folder / "backup (2)");

  // comic is only a folder and may be proposed. photos is a file, so photos.exe moves on to number
  // 2. For backup the plain name is the archive and number 2 is the link, which leaves 3.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"comic.cbr", "comic"}, {"photos.exe", "photos (2)"}, {"backup", "backup (3)"}};
  for (const auto& [archive, proposed] : cases) {
    SCOPED_TRACE(archive);
    makeForm({qpath(folder / archive)});
    EXPECT_EQ(outputText(), qpath(folder / proposed) + "/");
  }
}

TEST_F(Choice, FolderDialogStartsFromTheTypedFolderOrTheArchivesFolder) {
  std::filesystem::create_directories(dir.path() / "out");
  // Neither this archive nor its folder exists; the start folder is taken from the text of the
  // field.
  control<QLineEdit>("RARFileEdit")->setText(qpath(dir.path() / "dl" / "a.rar"));

  control<QLineEdit>("OutputFolderEdit")->setText(qpath(dir.path() / "out"));
  QTest::mouseClick(control("OutputFolderButton"), Qt::LeftButton);
  // A typed folder that does not exist is passed over, and the dialog starts from the archive's
  // folder instead.
  control<QLineEdit>("OutputFolderEdit")->setText(qpath(dir.path() / "does-not-exist"));
  QTest::mouseClick(control("OutputFolderButton"), Qt::LeftButton);

  // Stops the test before the records are indexed if either click failed to open the dialog.
  ASSERT_EQ(script.folderStarts.size(), 2u);
  EXPECT_EQ(script.folderPrompts[0], "Select a output folder");
  EXPECT_EQ(script.folderStarts[0], qpath(dir.path() / "out"));
  EXPECT_EQ(script.folderStarts[1], qpath(dir.path() / "dl") + "/");
  // Cancelled: the typed text stays.
  EXPECT_EQ(outputText(), qpath(dir.path() / "does-not-exist"));
}

TEST_F(Choice, AChosenFolderReplacesTheTextAndEndsWithASeparator) {
  control<QLineEdit>("OutputFolderEdit")->setText("typed");
  // Only the first choice lacks a separator. The other two must stay as they are, so that the root
  // does not become "//".
  for (const char* chosen : {"/data/out", "/data/out/", "/"}) {
    SCOPED_TRACE(chosen);
    script.folderChoice = chosen;
    QTest::mouseClick(control("OutputFolderButton"), Qt::LeftButton);
    const QString expected = QString(chosen).endsWith('/') ? QString(chosen) : QString(chosen) + "/";
    EXPECT_EQ(outputText(), expected);
  }
}

}  // namespace
}  // namespace app_test
