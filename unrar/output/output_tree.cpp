#include "output/output_tree.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>
#include <vector>

#include <vellumox/rar_interface.h>

#include "output/beneath.hpp"
#include "output/file_metadata.hpp"
#include "output/link_rules.hpp"
#include "output/staged_file.hpp"

namespace vellumox::engine {

using output::DirRequest;
using output::SharedDir;
using output::StagedFile;
using output::UniqueFd;

namespace {

// A stored name split into where it goes: folders below the root, then the leaf.
struct Placement {
  std::vector<std::string> folders;
  std::string leaf;
  std::string key;  // the whole relative path, '/' separated
};

std::string joinPath(const std::vector<std::string>& parts, size_t count) {
  std::string joined;
  for (size_t i = 0; i < count; ++i) {
    if (i) joined += '/';
    joined += parts[i];
  }
  return joined;
}

bool isDirectoryAt(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

std::optional<mode_t> plannedMode(const EntryMetadata* planned) {
  if (!planned) return std::nullopt;
  return output::fileMode(*planned);
}

int copyContents(int from, int to) {
  // The kernel copies (or shares extents) when it can; plain reads and writes otherwise.
  for (;;) {
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
    break;
  }
  std::vector<uint8_t> buffer(256 * 1024);
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += w;
    }
  }
}

}  // namespace

struct OutputTree::State {
  std::filesystem::path root;
  size_t rootLength = 0;  // of the absolute root path, for the PATH_MAX bound
  UniqueFd rootFd;

  // The last folder written into: extraction writes many files per folder.
  std::string cachedKey;
  SharedDir cachedDir;

  // Folders whose permissions and times are applied by finish().
  std::map<std::string, EntryMetadata> pendingFolders;

  // Splits and bounds a stored name. Every extracted path must stay usable
  // by ordinary path-based tools, hence PATH_MAX for root + name.
  int place(std::string_view storedName, Placement& out) const {
    std::vector<std::string> parts = output::safeComponents(storedName);
    if (parts.empty()) return ERAR_ECREATE;
    size_t total = rootLength;
    for (const auto& p : parts) {
      if (p.size() > NAME_MAX) return ERAR_ECREATE;
      total += p.size() + 1;
    }
    if (total >= PATH_MAX) return ERAR_ECREATE;
    out.key = joinPath(parts, parts.size());
    out.leaf = std::move(parts.back());
    parts.pop_back();
    out.folders = std::move(parts);
    return ERAR_SUCCESS;
  }

  SharedDir folder(const std::vector<std::string>& folders, bool create, int& error) {
    error = 0;
    if (!rootFd.valid()) {
      error = EBADF;
      return nullptr;
    }
    std::string key = joinPath(folders, folders.size());
    if (cachedDir && key == cachedKey) return cachedDir;
    DirRequest request;
    request.components = &folders;
    request.create = create;
    SharedDir dir = output::openBeneath(rootFd.get(), request, error);
    if (dir) {
      cachedKey = std::move(key);
      cachedDir = dir;
    }
    return dir;
  }
};

OutputTree::OutputTree(std::filesystem::path root) : state_(std::make_unique<State>()) {
  if (root.empty()) root = ".";
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  // The root itself is the caller's choice: links in its own path are followed.
  state_->rootFd = UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  state_->root = std::filesystem::absolute(root, ec);
  state_->rootLength = state_->root.native().size();
}

OutputTree::~OutputTree() = default;

std::optional<std::filesystem::path> OutputTree::sanitize(std::string_view storedName) {
  const std::vector<std::string> parts = output::safeComponents(storedName);
  if (parts.empty()) return std::nullopt;
  return std::filesystem::path(joinPath(parts, parts.size()));
}

int OutputTree::createFile(std::string_view storedName, std::unique_ptr<OutputFile>& file,
                           const EntryMetadata* planned) {
  file.reset();
  Placement at;
  if (const int rc = state_->place(storedName, at); rc != ERAR_SUCCESS) return rc;
  int error = 0;
  SharedDir dir = state_->folder(at.folders, true, error);
  if (!dir) return ERAR_ECREATE;
  std::unique_ptr<StagedFile> staged;
  if (const int rc = StagedFile::create(std::move(dir), at.leaf, plannedMode(planned), staged); rc != ERAR_SUCCESS)
    return rc;
  file = std::move(staged);
  return ERAR_SUCCESS;
}

int OutputTree::makeDirectory(std::string_view storedName, const EntryMetadata& metadata) {
  // A name with nothing left ("/", ".") is the root itself, which exists.
  if (output::safeComponents(storedName).empty()) return ERAR_SUCCESS;
  Placement at;
  if (const int rc = state_->place(storedName, at); rc != ERAR_SUCCESS) return rc;
  std::vector<std::string> all = at.folders;
  all.push_back(at.leaf);
  if (!state_->rootFd.valid()) return ERAR_ECREATE;
  DirRequest request;
  request.components = &all;
  request.create = true;
  // Never more open than the archive asks while filling it, yet writable by us.
  request.newLeafMode = (output::directoryMode(metadata) | 0700) & 0777;
  int error = 0;
  SharedDir dir = output::openBeneath(state_->rootFd.get(), request, error);
  if (!dir) return ERAR_ECREATE;
  state_->pendingFolders[at.key] = metadata;
  return ERAR_SUCCESS;
}

int OutputTree::makeLink(std::string_view storedName, const EntryMetadata& metadata) {
  Placement at;
  if (const int rc = state_->place(storedName, at); rc != ERAR_SUCCESS) return rc;

  switch (metadata.kind) {
    case EntryKind::Symlink:
    case EntryKind::Junction: {
      std::string target;
      if (!output::symlinkTargetAllowed(metadata.linkTarget, at.folders.size(), target)) return ERAR_ECREATE;
      int error = 0;
      SharedDir dir = state_->folder(at.folders, true, error);
      if (!dir || isDirectoryAt(dir->get(), at.leaf)) return ERAR_ECREATE;
      const std::string temp = output::temporaryName();
      if (::symlinkat(target.c_str(), dir->get(), temp.c_str()) != 0) return ERAR_ECREATE;
      const output::FileTimes times = output::fileTimes(metadata);
      if (times.any && ::utimensat(dir->get(), temp.c_str(), times.times, AT_SYMLINK_NOFOLLOW) != 0) {
        ::unlinkat(dir->get(), temp.c_str(), 0);
        return ERAR_ECREATE;
      }
      return output::replaceWith(dir->get(), temp, at.leaf) == 0 ? ERAR_SUCCESS : ERAR_ECREATE;
    }
    case EntryKind::HardLink:
    case EntryKind::FileCopy: break;
    default: return ERAR_ECREATE;
  }

  // Hard links and copies name an earlier entry: the same rules put it
  // where that entry was written, and it must be a regular file reached
  // without following any link.
  Placement source;
  if (state_->place(metadata.linkTarget, source) != ERAR_SUCCESS) return ERAR_ECREATE;
  int error = 0;
  SharedDir sourceDir = state_->folder(source.folders, false, error);
  if (!sourceDir) return ERAR_ECREATE;
  UniqueFd sourceFd(::openat(sourceDir->get(), source.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!sourceFd.valid() || ::fstat(sourceFd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ERAR_ECREATE;

  SharedDir dir = state_->folder(at.folders, true, error);
  if (!dir || isDirectoryAt(dir->get(), at.leaf)) return ERAR_ECREATE;

  if (metadata.kind == EntryKind::HardLink) {
    struct stat existing {};
    if (::fstatat(dir->get(), at.leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && existing.st_dev == st.st_dev &&
        existing.st_ino == st.st_ino) {
      return ERAR_SUCCESS;  // already that file
    }
    const std::string temp = output::temporaryName();
    // flags 0: link the file the name denotes, never what a link points at.
    if (::linkat(sourceDir->get(), source.leaf.c_str(), dir->get(), temp.c_str(), 0) == 0) {
      // The inode is shared with the earlier entry: its metadata stays as that entry set it.
      return output::replaceWith(dir->get(), temp, at.leaf) == 0 ? ERAR_SUCCESS : ERAR_ECREATE;
    }
    // File systems (or mounts) without hard links between these folders get a copy.
    if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP) return ERAR_ECREATE;
  }

  std::unique_ptr<StagedFile> copy;
  if (StagedFile::create(std::move(dir), at.leaf, output::fileMode(metadata), copy) != ERAR_SUCCESS)
    return ERAR_ECREATE;
  const int fd = copy->fd();
  if (::fcntl(sourceFd.get(), F_SETFL, 0) != 0 || copyContents(sourceFd.get(), fd) != 0) return ERAR_EWRITE;
  return copy->commit(metadata);
}

int OutputTree::finish() {
  state_->cachedDir.reset();
  state_->cachedKey.clear();
  std::vector<std::pair<std::string, EntryMetadata>> folders(state_->pendingFolders.begin(),
                                                             state_->pendingFolders.end());
  state_->pendingFolders.clear();
  // Deepest first: setting a folder's time must come after everything inside it changed.
  std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
    return std::count(a.first.begin(), a.first.end(), '/') > std::count(b.first.begin(), b.first.end(), '/');
  });
  int result = ERAR_SUCCESS;
  for (const auto& [key, metadata] : folders) {
    Placement at;
    if (state_->place(key, at) != ERAR_SUCCESS) continue;
    std::vector<std::string> all = at.folders;
    all.push_back(at.leaf);
    int error = 0;
    SharedDir dir =
        state_->rootFd.valid() ? output::openBeneath(state_->rootFd.get(), DirRequest{&all}, error) : nullptr;
    const output::FileTimes times = output::fileTimes(metadata);
    if (!dir || output::applyMode(dir->get(), output::directoryMode(metadata)) != 0 ||
        (times.any && ::futimens(dir->get(), times.times) != 0)) {
      if (result == ERAR_SUCCESS) result = ERAR_ECLOSE;
    }
  }
  return result;
}

int OutputTree::createFileAt(const std::filesystem::path& path, std::unique_ptr<OutputFile>& file,
                             const EntryMetadata* planned) {
  file.reset();
  const std::string leaf = path.filename().native();
  if (leaf.empty() || leaf == "." || leaf == ".." || leaf.size() > NAME_MAX) return ERAR_ECREATE;
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  // The caller named this folder: its path is taken as given; only the
  // final name is handled safely (a link there is replaced, not written through).
  UniqueFd dirFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirFd.valid()) return ERAR_ECREATE;
  std::unique_ptr<StagedFile> staged;
  if (const int rc =
          StagedFile::create(std::make_shared<const UniqueFd>(std::move(dirFd)), leaf, plannedMode(planned), staged);
      rc != ERAR_SUCCESS) {
    return rc;
  }
  file = std::move(staged);
  return ERAR_SUCCESS;
}

}  // namespace vellumox::engine
