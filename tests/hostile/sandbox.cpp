/*
 * Builds a temporary destination folder with neighbours beside it, and detects writes outside the
 * destination by comparing a stored snapshot of the surroundings with a fresh one.
 */
#include "sandbox.hpp"

#include <fstream>
#include <iterator>

namespace vellumox::testing {

Sandbox::Sandbox() {
  std::filesystem::create_directories(dest());
  std::filesystem::create_directories(outside());
  std::filesystem::create_directories(base() / "canary");
  writeFile(base() / "canary" / "passwd", "root:x:0:0\n");
  // Taken last, so the folders and the canary file made above belong to the baseline.
  rebase();
}

FsSnapshot Sandbox::outsideNow() const { return snapshotTree(base(), dest()); }
bool Sandbox::outsideUnchanged() const { return outsideNow() == before_; }
void Sandbox::rebase() { before_ = outsideNow(); }

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace vellumox::testing
