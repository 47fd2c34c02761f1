// Replace decisions through the component over the real engine: the existing
// file asked about is the one the engine will write, never a file outside the
// destination that a hostile name points at, and a name the engine refuses is
// not asked about.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "RAR.hpp"
#include "sandbox.hpp"
#include "support/rar_writer.hpp"
#include "text/unicode.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vellumox::testing;

struct Outcome {
  bool result = false;
  std::vector<std::string> asked;  // the existing side of every replace question
  std::vector<unsigned> notices;
  std::vector<int32_t> errors;
};

// Extracts under "never overwrite": every question is answered with skip.
Outcome extractNeverOverwriting(const fs::path& archive, const fs::path& dest, bool restoreFolders) {
  TRAR rar;
  Outcome out;
  rar.SetOnReplace([&](TRAR*, const TRARReplaceData& existing, const TRARReplaceData&, TRARReplace& action) {
    out.asked.push_back(existing.FileName);
    action = rrSkip;
  });
  rar.SetOnNotice([&](TRAR*, const TRARReason& n) { out.notices.push_back(n.Kind); });
  rar.SetOnError([&](TRAR*, int32_t code, TRAROperation) {
    if (code != 0) out.errors.push_back(code);
  });
  EXPECT_TRUE(rar.OpenArchive(vellumox::engine::text::utf8ToUtf16(archive.string())));
  EXPECT_TRUE(rar.HasDetails());
  out.notices.clear();
  out.result = rar.Extract(dest.string(), restoreFolders, nullptr);
  return out;
}

TEST(ExistingTarget, IsTheFileTheEngineWritesAndRefusedNamesAreNotAskedAbout) {
  struct Case {
    const char* name;
    const char* stored;
    bool restoreFolders;
  };
  const Case cases[] = {
      {"climbing out, with folders", "../outside.txt", true},
      {"climbing out, deeper", "../../../../../../../../outside.txt", true},
      {"climbing out with backslashes, without folders", "sub\\..\\..\\outside.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    const fs::path dest = box.dest();
    const fs::path outside = box.base() / "outside.txt";  // what the stored name points at
    writeFile(outside, "keep");
    RarWriter w(RarFormat::Rar5);
    w.file(c.stored, "new");
    w.file("..", "refused");  // nothing of it is left to write below the destination
    w.file("after.txt", "after");
    const fs::path archive = w.writeTo(box.outside() / "t.rar");
    box.rebase();

    // Nothing at the engine's target yet: nothing to ask, the entry is written there.
    Outcome first = extractNeverOverwriting(archive, dest, c.restoreFolders);
    EXPECT_TRUE(first.result);
    EXPECT_TRUE(first.errors.empty());
    EXPECT_EQ(first.asked, std::vector<std::string>{});
    EXPECT_EQ(readFile(dest / "outside.txt"), "new");
    EXPECT_EQ(readFile(dest / "after.txt"), "after");
    EXPECT_EQ(first.notices, std::vector<unsigned>{RAR_REASON_UNSAFE_NAME}) << "the refusal is still told";
    EXPECT_TRUE(box.outsideUnchanged());

    // The engine's target exists now: that file is asked about and kept.
    writeFile(dest / "outside.txt", "old");
    fs::remove(dest / "after.txt");
    Outcome second = extractNeverOverwriting(archive, dest, c.restoreFolders);
    EXPECT_TRUE(second.result);
    EXPECT_EQ(second.asked, std::vector<std::string>{(dest / "outside.txt").string()});
    EXPECT_EQ(readFile(dest / "outside.txt"), "old");
    EXPECT_EQ(readFile(dest / "after.txt"), "after");
    EXPECT_TRUE(box.outsideUnchanged());
  }
}

}  // namespace
