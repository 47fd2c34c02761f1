// The output folder proposed from an archive's name, under both path styles,
// and the number rule that decides whether a ".part" suffix is cut.
#include <gtest/gtest.h>

#include "OutputFolderProposal.hpp"
#include "qt_printers.hpp"

namespace app_test {
namespace {

using vellumox::PathStyle;
using vellumox::PosixPathStyle;
using vellumox::WindowsPathStyle;

struct ProposalCase {
  const char* archive;
  const char* proposed;
};

class WindowsProposal : public ::testing::TestWithParam<ProposalCase> {};
class PosixProposal : public ::testing::TestWithParam<ProposalCase> {};

TEST_P(WindowsProposal, ProposesFolderNamedAfterArchive) {
  EXPECT_EQ(vellumox::proposeOutputFolder(QString::fromUtf8(GetParam().archive), WindowsPathStyle),
            QString::fromUtf8(GetParam().proposed));
}

TEST_P(PosixProposal, ProposesFolderNamedAfterArchive) {
  EXPECT_EQ(vellumox::proposeOutputFolder(QString::fromUtf8(GetParam().archive), PosixPathStyle),
            QString::fromUtf8(GetParam().proposed));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsProposal,
    ::testing::Values(ProposalCase{R"(C:\dl\movie.rar)", R"(C:\dl\movie\)"},
                      ProposalCase{R"(C:\dl\movie.part1.rar)", R"(C:\dl\movie\)"},
                      ProposalCase{R"(C:\dl\movie.part01.RAR)", R"(C:\dl\movie\)"},
                      ProposalCase{R"(C:\dl\my.partial.rar)", R"(C:\dl\my.partial\)"},
                      ProposalCase{R"(C:\dl\setup.exe)", R"(C:\dl\setup.exe\)"},
                      // The first ".part" is in a folder name and no number follows it: nothing is cut.
                      ProposalCase{R"(C:\x.part2\a.part3.rar)", R"(C:\x.part2\a.part3\)"},
                      ProposalCase{R"(C:\dl\movie.part.rar)", R"(C:\dl\movie.part\)"},
                      ProposalCase{R"(C:\dl\movie.part-1.rar)", R"(C:\dl\movie.part-1\)"},
                      ProposalCase{R"(C:\dl\movie.r00)", R"(C:\dl\movie.r00\)"},
                      ProposalCase{R"(C:\dl\movie.part1.exe)", R"(C:\dl\movie.part1.exe\)"},
                      ProposalCase{R"(C:\dl\Movie.Part1.rar)", R"(C:\dl\Movie.Part1\)"},
                      ProposalCase{R"(C:\dl\movie.part$1F.rar)", R"(C:\dl\movie\)"},
                      ProposalCase{R"(C:\dl\movie.part 7.rar)", R"(C:\dl\movie\)"},
                      ProposalCase{R"(C:\dl\movie.part2147483648.rar)", R"(C:\dl\movie.part2147483648\)"},
                      ProposalCase{R"(C:\dl\movie.rar.rar)", R"(C:\dl\movie.rar\)"}, ProposalCase{R"(b.rar)", R"(\b\)"},
                      ProposalCase{R"(C:b.rar)", R"(C:\b\)"},
                      ProposalCase{R"(C:\dl\ünïcödé.rar)", R"(C:\dl\ünïcödé\)"}));

INSTANTIATE_TEST_SUITE_P(Cases, PosixProposal,
                         ::testing::Values(ProposalCase{"/dl/movie.rar", "/dl/movie/"},
                                           ProposalCase{"/dl/movie.part1.rar", "/dl/movie/"},
                                           ProposalCase{"/dl/movie.part01.RAR", "/dl/movie/"},
                                           ProposalCase{"/dl/my.partial.rar", "/dl/my.partial/"},
                                           ProposalCase{"/dl/setup.exe", "/dl/setup.exe/"},
                                           ProposalCase{"/x.part2/a.part3.rar", "/x.part2/a.part3/"},
                                           ProposalCase{"/dl/movie.part.rar", "/dl/movie.part/"},
                                           ProposalCase{"/dl/movie.r00", "/dl/movie.r00/"},
                                           ProposalCase{"b.rar", "/b/"},
                                           // A colon is an ordinary character here.
                                           ProposalCase{"/dl/c:movie.rar", "/dl/c:movie/"},
                                           ProposalCase{R"(/dl/back\slash.rar)", R"(/dl/back\slash/)"}));

TEST(FolderPart, EndsAtLastDelimiterOfTheStyle) {
  EXPECT_EQ(vellumox::folderPartOf(u"C:\\dl\\movie.rar", WindowsPathStyle), QString(R"(C:\dl\)"));
  EXPECT_EQ(vellumox::folderPartOf(u"C:movie.rar", WindowsPathStyle), QString("C:"));
  EXPECT_EQ(vellumox::folderPartOf(u"movie.rar", WindowsPathStyle), QString());
  EXPECT_EQ(vellumox::folderPartOf(u"/dl/c:movie.rar", PosixPathStyle), QString("/dl/"));
}

struct NumberCase {
  const char* text;
  bool reads;
};

class PartNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(PartNumber, ReadsOnlyNonNegativeSigned32BitIntegers) {
  EXPECT_EQ(vellumox::readsAsNonNegativeInt32(QString::fromUtf8(GetParam().text)), GetParam().reads)
      << '"' << GetParam().text << '"';
}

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
