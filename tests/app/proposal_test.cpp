// The output folder proposed from an archive's name, under both path styles,
// never the archive itself nor another file, and the number rule that decides
// whether a ".part" suffix is cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "OutputFolderProposal.hpp"
#include "qt_printers.hpp"

namespace app_test {
namespace {

using vellumox::PathStyle;
using vellumox::PosixPathStyle;
using vellumox::WindowsPathStyle;

// Feeds archive paths to the folder proposal and short texts to the number rule, and compares the
// results with tables. Both path styles share one case type and the helper proposalFor, which
// turns the list of taken names into the predicate handed to the proposal. A separate test checks
// where the folder part of a path ends. The tables belong together: when the number rule rejects
// the text after ".part", the name keeps that suffix in the proposal tables.
struct ProposalCase {
  const char* archive;
  // Written with the closing delimiter, while the names in taken have none, because the predicate
  // is asked about the bare path.
  const char* proposed;
  // Names held by files (not folders) beside the archive.
  std::vector<const char*> taken = {};
};

class WindowsProposal : public ::testing::TestWithParam<ProposalCase> {};
class PosixProposal : public ::testing::TestWithParam<ProposalCase> {};

// Runs one case without touching the disk: the case itself says which paths exist as files, so the
// same table gives the same result on any machine.
QString proposalFor(const ProposalCase& c, const PathStyle& style) {
  const auto isTaken = [&c](const QString& path) {
    // Whole paths are compared exactly, case included. With an empty list the answer is false for
    // every path, so a number in the result then has another cause than a taken name.
    return std::any_of(c.taken.begin(), c.taken.end(), [&](const char* t) { return path == QString::fromUtf8(t); });
  };
  // The archive's own path is not added to the taken names. README with an empty list must still
  // become "README (2)", so the proposal has to rule out the archive by itself.
  return vellumox::proposeOutputFolder(QString::fromUtf8(c.archive), isTaken, style);
}

TEST_P(WindowsProposal, ProposesFolderNamedAfterArchive) {
  EXPECT_EQ(proposalFor(GetParam(), WindowsPathStyle), QString::fromUtf8(GetParam().proposed));
}

TEST_P(PosixProposal, ProposesFolderNamedAfterArchive) {
  EXPECT_EQ(proposalFor(GetParam(), PosixPathStyle), QString::fromUtf8(GetParam().proposed));
}

// The results follow from dropping the last extension, then cutting at the first ".part" if all
// that follows reads as a number. In movie.part$1F.rar the rest is "$1F", hexadecimal 31, so movie
// remains; 2147483648 is one too large, so that name stays whole. The match is case-sensitive,
// which keeps Movie.Part1. A bare b.rar gets a leading delimiter, and C:b.rar gets one after the
// colon.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsProposal,
    ::testing::Values(
        ProposalCase{R"(C:\dl\movie.rar)", R"(C:\dl\movie\)"},
        ProposalCase{R"(C:\dl\movie.part1.rar)", R"(C:\dl\movie\)"},
        ProposalCase{R"(C:\dl\movie.part01.RAR)", R"(C:\dl\movie\)"},
        ProposalCase{R"(C:\dl\my.partial.rar)", R"(C:\dl\my.partial\)"},
        // Nothing to cut: the proposal would be the archive itself.
        ProposalCase{R"(C:\dl\setup.exe)", R"(C:\dl\setup\)"},
        // The first ".part" is in a folder name and no number follows it: nothing is cut.
        ProposalCase{R"(C:\x.part2\a.part3.rar)", R"(C:\x.part2\a.part3\)"},
        ProposalCase{R"(C:\dl\movie.part.rar)", R"(C:\dl\movie.part\)"},
        ProposalCase{R"(C:\dl\movie.part-1.rar)", R"(C:\dl\movie.part-1\)"},
        ProposalCase{R"(C:\dl\movie.r00)", R"(C:\dl\movie\)"},
        ProposalCase{R"(C:\dl\movie.part1.exe)", R"(C:\dl\movie\)"},
        ProposalCase{R"(C:\dl\comic.cbr)", R"(C:\dl\comic\)"}, ProposalCase{R"(C:\dl\README)", R"(C:\dl\README (2)\)"},
        ProposalCase{R"(C:\dl\.hidden)", R"(C:\dl\.hidden (2)\)"},
        ProposalCase{R"(C:\dl.v2\backup)", R"(C:\dl.v2\backup (2)\)"},
        // A file already holds the name: the next free number.
        ProposalCase{R"(C:\dl\movie.rar)", R"(C:\dl\movie (3)\)", {R"(C:\dl\movie)", R"(C:\dl\movie (2))"}},
        ProposalCase{R"(C:\dl\comic.cbr)", R"(C:\dl\comic (2)\)", {R"(C:\dl\comic)"}},
        ProposalCase{R"(C:\dl\movie.part1.rar)", R"(C:\dl\movie\)", {R"(C:\dl\movie.part1.rar)"}},
        ProposalCase{R"(C:\dl\Movie.Part1.rar)", R"(C:\dl\Movie.Part1\)"},
        ProposalCase{R"(C:\dl\movie.part$1F.rar)", R"(C:\dl\movie\)"},
        ProposalCase{R"(C:\dl\movie.part 7.rar)", R"(C:\dl\movie\)"},
        ProposalCase{R"(C:\dl\movie.part2147483648.rar)", R"(C:\dl\movie.part2147483648\)"},
        ProposalCase{R"(C:\dl\movie.rar.rar)", R"(C:\dl\movie.rar\)"}, ProposalCase{R"(b.rar)", R"(\b\)"},
        ProposalCase{R"(C:b.rar)", R"(C:\b\)"}, ProposalCase{R"(C:\dl\ünïcödé.rar)", R"(C:\dl\ünïcödé\)"}));

// The same rules with "/" as the only delimiter, so a backslash stays part of the name. In
// /x.part2/a.part3.rar the first ".part" is followed by "2/a.part3", which is no number, and
// nothing is cut. The archive backup has no extension to lose, so it needs the number 2.
INSTANTIATE_TEST_SUITE_P(Cases, PosixProposal,
                         ::testing::Values(ProposalCase{"/dl/movie.rar", "/dl/movie/"},
                                           ProposalCase{"/dl/movie.part1.rar", "/dl/movie/"},
                                           ProposalCase{"/dl/movie.part01.RAR", "/dl/movie/"},
                                           ProposalCase{"/dl/my.partial.rar", "/dl/my.partial/"},
                                           ProposalCase{"/dl/setup.exe", "/dl/setup/"},
                                           ProposalCase{"/dl/photos.part1.exe", "/dl/photos/"},
                                           ProposalCase{"/dl/backup", "/dl/backup (2)/"},
                                           ProposalCase{"/dl/comic.cbr", "/dl/comic (2)/", {"/dl/comic"}},
                                           ProposalCase{"/x.part2/a.part3.rar", "/x.part2/a.part3/"},
                                           ProposalCase{"/dl/movie.part.rar", "/dl/movie.part/"},
                                           ProposalCase{"/dl/movie.r00", "/dl/movie/"}, ProposalCase{"b.rar", "/b/"},
                                           // A colon is an ordinary character here.
                                           ProposalCase{"/dl/c:movie.rar", "/dl/c:movie/"},
                                           ProposalCase{R"(/dl/back\slash.rar)", R"(/dl/back\slash/)"}));

TEST(FolderPart, EndsAtLastDelimiterOfTheStyle) {
  EXPECT_EQ(vellumox::folderPartOf(u"C:\\dl\\movie.rar", WindowsPathStyle), QString(R"(C:\dl\)"));
  // A drive colon ends the folder part under the Windows style and is kept in it, so "C:" comes
  // back without a backslash.
  EXPECT_EQ(vellumox::folderPartOf(u"C:movie.rar", WindowsPathStyle), QString("C:"));
  // With no delimiter at all the folder part is empty, not "." or the current folder.
  EXPECT_EQ(vellumox::folderPartOf(u"movie.rar", WindowsPathStyle), QString());
  EXPECT_EQ(vellumox::folderPartOf(u"/dl/c:movie.rar", PosixPathStyle), QString("/dl/"));
}

struct NumberCase {
  const char* text;
  bool reads;
};

class PartNumber : public ::testing::TestWithParam<NumberCase> {};

// The upper bound is 2147483647. Values above it must be refused, not wrapped: "$80000000" would
// otherwise turn negative and "$100000000" would turn into 0.
TEST_P(PartNumber, ReadsOnlyNonNegativeSigned32BitIntegers) {
  EXPECT_EQ(vellumox::readsAsNonNegativeInt32(QString::fromUtf8(GetParam().text)), GetParam().reads)
      << '"' << GetParam().text << '"';
}

// Leading spaces, a sign, leading zeros and the hexadecimal prefixes "$", "x" and "0x" in either
// case are accepted, and "-0" passes because its value is 0. A prefix without digits, a trailing
// space, a leading tab and a space after the sign are refused. So is the full-width digit in the
// last row: only ASCII digits count.
INSTANTIATE_TEST_SUITE_P(Cases, PartNumber,
                         ::testing::Values(NumberCase{"1", true}, NumberCase{"01", true}, NumberCase{"0", true},
                                           NumberCase{"0000000000000000000042", true}, NumberCase{"-0", true},
                                           NumberCase{"+7", true}, NumberCase{"   7", true},
                                           NumberCase{"2147483647", true}, NumberCase{"$1F", true},
                                           NumberCase{"x1f", true}, NumberCase{"X1F", true}, NumberCase{"0x1F", true},
                                           NumberCase{"0X1f", true}, NumberCase{"$7FFFFFFF", true},
                                           NumberCase{"", false}, NumberCase{" ", false}, NumberCase{"-1", false},
                                           NumberCase{"-2147483648", false}, NumberCase{"2147483648", false},
                                           NumberCase{"99999999999999999999", false}, NumberCase{"$80000000", false},
                                           NumberCase{"$FFFFFFFF", false}, NumberCase{"$100000000", false},
                                           NumberCase{"$", false}, NumberCase{"0x", false}, NumberCase{"0x1G", false},
                                           NumberCase{"1.exe", false}, NumberCase{"7 ", false},
                                           NumberCase{"\t7", false}, NumberCase{"- 7", false}, NumberCase{"ial", false},
                                           NumberCase{"2\\a.part3", false}, NumberCase{"１", false}));

}  // namespace
}  // namespace app_test
