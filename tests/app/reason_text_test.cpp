// The reasons in words: the entry, what happened and what to do, for the
// kinds the window meets beyond those its run tests show.
#include <gtest/gtest.h>

#include "ReasonText.hpp"
#include "qt_printers.hpp"

namespace app_test {
namespace {

// Builds failure reasons by hand and compares the sentences made from them with the expected
// wording. The helper make fills a reason from its kind and whichever other fields matter, and the
// first test runs a table of such reasons through reasonText. The second passes a list to
// noticesText and checks how long lists are shortened.
struct TextCase {
  TRARReason reason;
  const char* text;
};

// The defaults mean "not known": no entry, no detail, volume 0 and no text. A case names only the
// fields its sentence uses, in the order entry, detail, volume, text.
TRARReason make(uint32_t kind, std::string entry = {}, std::string detail = {}, uint32_t volume = 0,
                std::string text = {}) {
  TRARReason r;
  r.Kind = kind;
  r.Entry = std::move(entry);
  r.Detail = std::move(detail);
  r.Volume = volume;
  r.Text = std::move(text);
  return r;
}

TEST(ReasonText, SaysWhichEntryWhatHappenedAndWhatToDo) {
  // With an entry the sentence starts with its quoted name; without one it starts with a capital,
  // so "the data is damaged" becomes "The data is damaged". Volume 0 reads as "The archive",
  // volume 3 as "Volume 3". Of a path in the detail only the last part is shown: /dl/set.part1.rar
  // gives "set.part1.rar". A reason with no kind and no text gives an empty string.
  const TextCase cases[] = {
      {make(RAR_REASON_NONE), ""},
      {make(RAR_REASON_NONE, "a.txt", "", 0, "unknown failure"), "\"a.txt\": unknown failure."},
      {make(RAR_REASON_NOT_RAR), "This is not a RAR archive."},
      {make(RAR_REASON_TRUNCATED), "The archive ends early: it is incomplete. Download or copy it again."},
      {make(RAR_REASON_TRUNCATED, "", "", 3), "Volume 3 ends early: it is incomplete. Download or copy it again."},
      {make(RAR_REASON_NOT_FIRST_VOLUME, "", "/dl/set.part1.rar"),
       "This is not the first volume of the set; open \"set.part1.rar\" instead."},
      {make(RAR_REASON_PASSWORD_NEEDED, "secret.txt"),
       "\"secret.txt\": a password is needed: check \"Password\" and type it."},
      {make(RAR_REASON_CHECKSUM, "a.txt"),
       "\"a.txt\": the extracted data does not match its checksum; the archive is damaged, and the file was not "
       "kept."},
      {make(RAR_REASON_PERMISSION, "a.txt", "", 0, "cannot create the file: Permission denied"),
       "\"a.txt\": cannot create the file: Permission denied."},
      {make(RAR_REASON_NONE, "", "", 0, "the data is damaged or the password is wrong"),
       "The data is damaged or the password is wrong."},
      {make(RAR_REASON_ENGINE_MISSING, "", "/usr/lib/vellumox/libvellumox-unrar.so"),
       "The RAR engine \"libvellumox-unrar.so\" cannot be loaded; reinstall Vellumox."},
      {make(RAR_REASON_UNSAFE_NAME, "../../etc/passwd"),
       "\"../../etc/passwd\": not extracted: its name leads outside the output folder."},
      {make(RAR_REASON_STOPPED), "Stopped before the end; the files already extracted are kept."},
  };
  for (const TextCase& c : cases) {
    // Names the failing row by the number of its kind; rows of the same kind are told apart by the
    // texts printed.
    SCOPED_TRACE(c.reason.Kind);
    EXPECT_EQ(vellumox::reasonText(c.reason), QString::fromUtf8(c.text));
  }
}

TEST(ReasonText, ListsRefusedEntriesOnePerLineAndCountsTheRest) {
  std::vector<TRARReason> notices;
  for (int i = 0; i < 10; ++i) notices.push_back(make(RAR_REASON_LINK_OUTSIDE, "l" + std::to_string(i), "/etc"));
  const QStringList lines = vellumox::noticesText(notices).split(u'\n');
  // Ten notices give eight lines of their own and one line for the remaining two, so nine in all.
  // The assertion stops the test before a missing line is indexed.
  ASSERT_EQ(lines.size(), 9);
  EXPECT_EQ(lines[0], "\"l0\": link not created: it points outside the output folder (to \"/etc\").");
  EXPECT_EQ(lines[8], "... and 2 more.");
  EXPECT_TRUE(vellumox::noticesText({}).isEmpty());
}

}  // namespace
}  // namespace app_test
