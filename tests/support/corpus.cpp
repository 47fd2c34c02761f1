/*
 * Loads the corpus manifest into CorpusCase records and hashes files with OpenSSL to check them.
 * The first call of corpusCases() parses the whole manifest, verifying the volumes of each case
 * before its entries are read, and keeps the result for the rest of the process; corpusCase()
 * searches that same list. Folders derive from sharedDir(), so one environment variable moves both
 * the corpus and the bench data.
 */
#include "support/corpus.hpp"

#include <openssl/evp.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>

namespace vellumox::testing {
namespace fs = std::filesystem;

namespace {

std::string toHex(const unsigned char* digest, unsigned size) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < size; ++i) {
    // The high half of the byte comes first: 0x3f becomes "3f". parseCase() compares this text as
    // it is, so hashes in the manifest must be lower case too.
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 15];
  }
  return hex;
}

// An absent field and an explicit null both give nullopt; a value of another type throws.
template <typename T>
std::optional<T> optionalField(const nlohmann::json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return it->get<T>();
}

CorpusCase parseCase(const nlohmann::json& j) {
  CorpusCase c;
  c.raw = j;
  c.id = j.at("id").get<std::string>();
  c.format = j.value("format", "");
  c.layout = j.value("layout", "single");
  c.expectedOutcome = j.value("expected_outcome", "");
  c.password = optionalField<std::string>(j, "password");
  c.openWith = corpusDir() / j.at("open_with").get<std::string>();
  for (const auto& v : j.at("volumes")) {
    fs::path file = corpusDir() / v.at("file").get<std::string>();
    std::string expected = v.at("sha256").get<std::string>();
    // sha256OfFile() returns an empty string for a file it cannot open, so a missing volume is
    // caught by the same comparison as a damaged one.
    if (sha256OfFile(file) != expected) throw std::runtime_error("corpus file damaged or missing: " + file.string());
    c.volumes.push_back(file);
  }
  for (const auto& e : j.value("expected_entries", nlohmann::json::array())) {
    CorpusEntry entry;
    entry.path = e.at("path").get<std::string>();
    entry.type = e.value("type", "file");
    entry.size = e.value("size", uint64_t{0});
    entry.sha256 = optionalField<std::string>(e, "sha256");
    // The manifest writes the CRC as hexadecimal text, so "ff" becomes 255.
    if (auto crc = optionalField<std::string>(e, "crc32"))
      entry.crc32 = static_cast<uint32_t>(std::stoul(*crc, nullptr, 16));
    entry.linkTarget = optionalField<std::string>(e, "link_target");
    entry.encrypted = e.value("encrypted", false);
    entry.password = optionalField<std::string>(e, "password");
    c.entries.push_back(std::move(entry));
  }
  return c;
}

}  // namespace

// Absent and non-boolean features count as false, but a record with no "features" member throws.
bool CorpusCase::feature(const std::string& name) const {
  const auto& f = raw.at("features");
  auto it = f.find(name);
  return it != f.end() && it->is_boolean() && it->get<bool>();
}

fs::path sharedDir() {
  if (const char* env = std::getenv("VELLUMOX_SHARED_DIR"); env && *env) return env;
  return VELLUMOX_SHARED_DIR;
}
fs::path corpusDir() { return sharedDir() / "corpus"; }
fs::path benchDir() { return sharedDir() / "bench"; }

const std::vector<CorpusCase>& corpusCases() {
  // If loading throws, the static stays uninitialised and the next call starts over.
  static const std::vector<CorpusCase> cases = [] {
    std::ifstream in(corpusDir() / "manifest.json");
    if (!in) throw std::runtime_error("corpus manifest not found under " + corpusDir().string());
    nlohmann::json manifest = nlohmann::json::parse(in);
    std::vector<CorpusCase> all;
    for (const auto& j : manifest.at("archives")) all.push_back(parseCase(j));
    return all;
  }();
  return cases;
}

const CorpusCase& corpusCase(const std::string& id) {
  for (const auto& c : corpusCases())
    if (c.id == id) return c;
  throw std::runtime_error("no corpus case " + id);
}

fs::path archivePathFor(const CorpusCase& c, const fs::path& dir) {
  if (c.layout != "byte-split") return c.openWith;
  fs::path joined = dir / (c.id + ".rar");
  std::ofstream out(joined, std::ios::binary);
  for (const auto& piece : c.volumes) {
    std::ifstream in(piece, std::ios::binary);
    out << in.rdbuf();
  }
  return joined;
}

std::string sha256OfBytes(const void* data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr);
  return toHex(digest, length);
}

std::string sha256OfFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> buffer(1 << 20);
  // The last read falls short and ends the loop, yet gcount() still counts its bytes: a 1.5 MiB
  // file is hashed as 1048576 and then 524288 bytes.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  return toHex(digest, length);
}

bool cipherKnowinglyMissing(const CorpusCase& c, const CorpusEntry& e) {
  // No archive of the corpus uses the 2.0 cipher today.
  static const std::set<std::pair<std::string, std::string>> kMissing = {};
  return kMissing.count({c.id, e.path}) > 0;
}

std::string testNameFor(const std::string& id) {
  std::string name;
  // Ids that differ only in punctuation collide: "a-b" and "a.b" both become "a_b".
  for (char ch : id) name += (std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
  return name;
}

}  // namespace vellumox::testing
