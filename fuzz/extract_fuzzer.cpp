// Full extraction into a temporary folder. The run fails if anything appears
// outside the destination (a canary sibling folder and the parent listing are
// checked after each input), if a link inside points outside, if a set-uid or
// set-gid bit is set, or if a staging file is left behind.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "archive_run.hpp"
#include "memory_limit.hpp"

using namespace vellumox;
namespace fs = std::filesystem;

namespace {

constexpr char kCanaryContent[] = "canary";

struct Ground {
  fuzz::WorkFolder work;
  fs::path archive = work.path() / "input.rar";
  fs::path dest = work.path() / "dest";
  fs::path canary = work.path() / "canary";

  Ground() {
    fs::create_directories(canary);
    fuzz::writeInput(canary / "keep.txt", reinterpret_cast<const uint8_t*>(kCanaryContent), sizeof kCanaryContent - 1);
  }
};

Ground& ground() {
  static Ground g;
  return g;
}

[[noreturn]] void fail(const std::string& what, const fs::path& where) {
  std::fprintf(stderr, "extraction escaped or misbehaved: %s: %s\n", what.c_str(), where.c_str());
  std::abort();
}

// Entries may take away their own permissions; give them back so the folder can be emptied.
void clearFolder(const fs::path& p) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(p, ec);
  if (ec) fail("cannot empty the destination", p);
}

bool isStagingName(const std::string& name) {
  // ".vellumox-" + 16 hex digits + ".part"
  return name.size() == 31 && name.starts_with(".vellumox-") && name.ends_with(".part");
}

// A link's target, taken from the folder holding the link, must stay inside the destination.
bool targetStaysInside(const fs::path& dest, const fs::path& link) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(link, ec);
  if (ec) return false;
  if (target.is_absolute()) return false;
  const fs::path joined = (link.parent_path() / target).lexically_normal();
  const fs::path rel = joined.lexically_relative(dest);
  return !rel.empty() && *rel.begin() != "..";
}

void checkAfterRun(const Ground& g) {
  std::error_code ec;
  std::set<std::string> parent;
  for (const auto& e : fs::directory_iterator(g.work.path(), ec)) parent.insert(e.path().filename().string());
  const std::set<std::string> expected{"input.rar", "dest", "canary"};
  if (parent != expected) fail("the parent folder changed", g.work.path());
  int canaryEntries = 0;
  for (const auto& e : fs::directory_iterator(g.canary, ec)) {
    ++canaryEntries;
    if (e.path().filename() != "keep.txt" || e.is_symlink() || e.file_size(ec) != sizeof kCanaryContent - 1)
      fail("the canary folder changed", e.path());
  }
  if (canaryEntries != 1) fail("the canary folder changed", g.canary);
  if (fs::is_symlink(g.dest)) fail("the destination became a link", g.dest);

  for (auto it = fs::recursive_directory_iterator(g.dest, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& p = it->path();
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      if (!targetStaysInside(g.dest, p)) fail("a link points outside", p);
      continue;
    }
    if (st.st_mode & (S_ISUID | S_ISGID)) fail("a set-uid or set-gid bit", p);
    if (isStagingName(p.filename().string())) fail("a staging file was left behind", p);
    if (S_ISDIR(st.st_mode)) fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::setEngineMemoryLimit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Ground& g = ground();
  clearFolder(g.dest);
  fs::create_directories(g.dest);
  fuzz::writeInput(g.archive, data, size);
  {
    fuzz::OpenArchive archive(g.archive, RAR_OM_EXTRACT);
    if (archive.handle()) {
      std::string destPath = g.dest.string();
      auto header = std::make_unique<RARHeaderDataEx>();
      for (int i = 0; i < fuzz::kMaxEntries; ++i) {
        *header = RARHeaderDataEx{};
        const int code = RARReadHeaderEx(archive.handle(), header.get());
        fuzz::expectInterfaceCode(code);
        if (code != ERAR_SUCCESS) break;
        // Every third entry only tested: the decode-and-verify path without writing.
        const int op = i % 3 == 2 ? RAR_TEST : RAR_EXTRACT;
        fuzz::expectInterfaceCode(RARProcessFile(archive.handle(), op, destPath.data(), nullptr));
      }
    }
  }
  checkAfterRun(g);
  return 0;
}
