#include "output/output_tree.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <unordered_map>
#include <system_error>
#include <vector>

#include <vellumox/rar_interface.h>

#include "output/beneath.hpp"
#include "output/file_metadata.hpp"
#include "output/link_rules.hpp"
#include "output/staged_file.hpp"
#include "output/unnamed_stock.hpp"

namespace vellumox::engine {

using output::DirRequest;
using output::SharedDir;
using output::StagedFile;
using output::UniqueFd;
using output::UnnamedStock;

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

// The mount a folder is on; nullopt where the system does not say. A file is
// linked only within one mount, whatever the file system.
std::optional<uint64_t> mountOf(int dir) {
  struct statx st {};
  if (::statx(dir, "", AT_EMPTY_PATH, STATX_MNT_ID, &st) != 0 || !(st.stx_mask & STATX_MNT_ID)) return std::nullopt;
  return st.stx_mnt_id;
}

bool isDirectoryAt(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// A folder on the way could not be reached: something that is no real folder
// (a file, a symlink, a special file) holds its name, or the system refused.
OutputProblem folderProblem(int error) {
  if (error == ENOTDIR || error == ELOOP || error == EXDEV || error == EEXIST)
    return {OutputProblem::Kind::InTheWay, error, {}};
  return OutputProblem::system(error);
}

std::optional<mode_t> plannedMode(const EntryMetadata* planned) {
  if (!planned) return std::nullopt;
  return output::fileMode(*planned);
}

[[nodiscard]] int copyContents(int from, int to) {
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
  int rootError = 0;  // why the root could not be opened

  OutputProblem problem;  // of the last call

  // Folders reached in this run, by their path below the root. Each was
  // opened without following any link, and the tree never puts anything in
  // a folder's place (a file, link or folder entry that meets one is in the
  // way), so a cached descriptor is still that folder; one moved away meanwhile
  // by someone else is still written into as itself, never through whatever
  // took its name. Bounded: each holds a descriptor.
  static constexpr size_t kCachedFolders = 64;
  std::unordered_map<std::string, SharedDir> folders;

  // Whether each cached folder is on the root's mount, where files made
  // ahead in the root can be linked; cleared with the cache.
  std::unordered_map<const UniqueFd*, bool> onRootMount;
  std::optional<uint64_t> rootMount;

  // Unnamed files made ahead, once a run has made this many files: below
  // that a thread costs more than it saves.
  static constexpr size_t kFilesBeforeStock = 16;
  bool madeAheadAllowed = false;
  size_t filesCreated = 0;
  std::unique_ptr<UnnamedStock> stock;

  // The root for files made ahead: one descriptor for the tree's life, so
  // that work handed out for it is recognised after the folder cache is
  // cleared. Null when the root could not be opened.
  SharedDir madeAheadRoot;
  SharedDir aheadRoot() {
    if (!madeAheadRoot && rootFd.valid()) {
      const int fd = ::fcntl(rootFd.get(), F_DUPFD_CLOEXEC, 0);
      if (fd >= 0) madeAheadRoot = std::make_shared<const UniqueFd>(fd);
    }
    return madeAheadRoot;
  }

  // Whether a file made in the root can be linked into this cached folder.
  bool takesFilesFromRoot(const SharedDir& dir) const {
    const auto found = onRootMount.find(dir.get());
    return found != onRootMount.end() && found->second;
  }

  // A file made ahead for a folder on the root's mount; invalid when there is none.
  UniqueFd madeAhead(const SharedDir& dir, std::optional<mode_t> mode) {
    if (!madeAheadAllowed || ++filesCreated <= kFilesBeforeStock || !takesFilesFromRoot(dir)) return {};
    if (!stock) {
      if (!output::StagedFile::unnamedFilesUsable()) return {};
      SharedDir rootDir = aheadRoot();
      if (!rootDir) return {};
      stock = std::make_unique<UnnamedStock>(std::move(rootDir), mode.value_or(0600));
    }
    return stock->take();
  }

  // Folders whose permissions and times are applied by finish().
  std::map<std::string, EntryMetadata> pendingFolders;

  // Splits and bounds a stored name. Every extracted path must stay usable
  // by ordinary path-based tools, hence PATH_MAX for root + name.
  [[nodiscard]] int place(std::string_view storedName, Placement& out) {
    std::vector<std::string> parts = output::safeComponents(storedName);
    if (parts.empty()) return refuse(OutputProblem::Kind::UnsafeName, 0);
    size_t total = rootLength;
    for (const auto& p : parts) {
      if (p.size() > NAME_MAX) return refuse(OutputProblem::Kind::NameTooLong, ENAMETOOLONG);
      total += p.size() + 1;
    }
    if (total >= PATH_MAX) return refuse(OutputProblem::Kind::NameTooLong, ENAMETOOLONG);
    out.key = joinPath(parts, parts.size());
    out.leaf = std::move(parts.back());
    parts.pop_back();
    out.folders = std::move(parts);
    return ERAR_SUCCESS;
  }

  [[nodiscard]] int refuse(OutputProblem::Kind kind, int error) {
    problem = {kind, error, {}};
    return ERAR_ECREATE;
  }

  // The folder below the root; nullptr with `problem` set when it cannot be reached.
  SharedDir folder(const std::vector<std::string>& parts, bool create) {
    DirRequest request;
    request.create = create;
    return reach(parts, request);
  }

  // Opens (or with `request.create` makes) the folder of `parts` below the
  // root, from the deepest folder of its path already reached.
  SharedDir reach(const std::vector<std::string>& parts, DirRequest request) {
    if (!rootFd.valid()) {
      problem = OutputProblem::system(rootError);
      return nullptr;
    }
    std::string key = joinPath(parts, parts.size());
    if (const auto found = folders.find(key); found != folders.end()) return found->second;
    size_t start = 0;
    SharedDir from;
    for (size_t depth = parts.size(); depth-- > 1 && !from;) {
      if (const auto found = folders.find(joinPath(parts, depth)); found != folders.end()) {
        from = found->second;
        start = depth;
      }
    }
    const std::vector<std::string> rest(parts.begin() + static_cast<std::ptrdiff_t>(start), parts.end());
    request.components = &rest;
    int error = 0;
    SharedDir dir = output::openBeneath(from ? from->get() : rootFd.get(), request, error);
    if (!dir) {
      problem = folderProblem(error);
      return nullptr;
    }
    if (folders.size() >= kCachedFolders) {
      folders.clear();
      onRootMount.clear();
    }
    if (madeAheadAllowed && rootMount) {
      const std::optional<uint64_t> mount = mountOf(dir->get());
      onRootMount[dir.get()] = mount && *mount == *rootMount;
    }
    folders.emplace(std::move(key), dir);
    return dir;
  }
};

OutputTree::OutputTree(std::filesystem::path root) : state_(std::make_unique<State>()) {
  if (root.empty()) root = ".";
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  // The root itself is the caller's choice: links in its own path are followed.
  state_->rootFd = UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!state_->rootFd.valid())
    state_->rootError = errno;
  else
    state_->rootMount = mountOf(state_->rootFd.get());
  state_->root = std::filesystem::absolute(root, ec);
  state_->rootLength = state_->root.native().size();
}

OutputTree::~OutputTree() = default;

std::optional<std::filesystem::path> OutputTree::sanitize(std::string_view storedName) {
  const std::vector<std::string> parts = output::safeComponents(storedName);
  if (parts.empty()) return std::nullopt;
  return std::filesystem::path(joinPath(parts, parts.size()));
}

std::string OutputTree::outputName(std::string_view storedName) {
  const std::vector<std::string> parts = output::safeComponents(storedName);
  for (const auto& p : parts)
    if (p.size() > NAME_MAX) return {};
  return joinPath(parts, parts.size());
}

const OutputProblem& OutputTree::problem() const { return state_->problem; }

int OutputTree::createFile(std::string_view storedName, std::unique_ptr<OutputFile>& file,
                           const EntryMetadata* planned) {
  bool taken = false;
  return createFile(storedName, file, planned, {}, taken);
}

int OutputTree::createFile(std::string_view storedName, std::unique_ptr<OutputFile>& file, const EntryMetadata& planned,
                           UniqueFd written, bool& taken) {
  return createFile(storedName, file, &planned, std::move(written), taken);
}

output::SharedDir OutputTree::filesMadeAheadIn() {
  State& s = *state_;
  if (!s.madeAheadAllowed || s.filesCreated < State::kFilesBeforeStock || !s.rootMount ||
      !StagedFile::unnamedFilesUsable())
    return nullptr;
  return s.aheadRoot();
}

int OutputTree::createFile(std::string_view storedName, std::unique_ptr<OutputFile>& file, const EntryMetadata* planned,
                           UniqueFd written, bool& taken) {
  file.reset();
  taken = false;
  state_->problem = {};
  Placement at;
  if (const int rc = state_->place(storedName, at); rc != ERAR_SUCCESS) return rc;
  SharedDir dir = state_->folder(at.folders, true);
  if (!dir) return ERAR_ECREATE;
  if (written.valid() && planned && state_->takesFilesFromRoot(dir)) {
    ++state_->filesCreated;
    file = StagedFile::fromUnnamed(std::move(dir), at.leaf, std::move(written), output::fileMode(*planned), true);
    taken = true;
    return ERAR_SUCCESS;
  }
  if (UniqueFd made = state_->madeAhead(dir, plannedMode(planned)); made.valid()) {
    file = StagedFile::fromUnnamed(std::move(dir), at.leaf, std::move(made), state_->stock->mode());
    return ERAR_SUCCESS;
  }
  std::unique_ptr<StagedFile> staged;
  if (const int rc = StagedFile::create(std::move(dir), at.leaf, plannedMode(planned), staged, state_->problem);
      rc != ERAR_SUCCESS)
    return rc;
  file = std::move(staged);
  return ERAR_SUCCESS;
}

int OutputTree::makeDirectory(std::string_view storedName, const EntryMetadata& metadata) {
  state_->problem = {};
  // A name with nothing left ("/", ".") is the root itself, which exists.
  if (output::safeComponents(storedName).empty()) return ERAR_SUCCESS;
  Placement at;
  if (const int rc = state_->place(storedName, at); rc != ERAR_SUCCESS) return rc;
  std::vector<std::string> all = at.folders;
  all.push_back(at.leaf);
  DirRequest request;
  request.create = true;
  // Never more open than the archive asks while filling it, yet writable by us.
  request.newLeafMode = (output::directoryMode(metadata) | 0700) & 0777;
  if (!state_->reach(all, request)) return ERAR_ECREATE;
  state_->pendingFolders[at.key] = metadata;
  return ERAR_SUCCESS;
}

int OutputTree::makeLink(std::string_view storedName, const EntryMetadata& metadata) {
  state_->problem = {};
  Placement at;
  if (const int rc = state_->place(storedName, at); rc != ERAR_SUCCESS) return rc;

  switch (metadata.kind) {
    case EntryKind::Symlink:
    case EntryKind::Junction: {
      std::string target;
      if (!output::symlinkTargetAllowed(metadata.linkTarget, at.folders.size(), target)) {
        // Policy, not failure: the link is left out and the run goes on.
        state_->problem = {OutputProblem::Kind::LinkOutside, 0, metadata.linkTarget};
        return ERAR_SUCCESS;
      }
      SharedDir dir = state_->folder(at.folders, true);
      if (!dir) return ERAR_ECREATE;
      if (isDirectoryAt(dir->get(), at.leaf)) return state_->refuse(OutputProblem::Kind::InTheWay, EISDIR);
      const std::string temp = output::temporaryName();
      if (::symlinkat(target.c_str(), dir->get(), temp.c_str()) != 0)
        return state_->refuse(OutputProblem::Kind::System, errno);
      const output::FileTimes times = output::fileTimes(metadata);
      if (times.any && ::utimensat(dir->get(), temp.c_str(), times.times, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        ::unlinkat(dir->get(), temp.c_str(), 0);
        return state_->refuse(OutputProblem::Kind::System, error);
      }
      if (const int error = output::replaceWith(dir->get(), temp, at.leaf); error != 0)
        return state_->refuse(OutputProblem::Kind::System, error);
      return ERAR_SUCCESS;
    }
    case EntryKind::HardLink:
    case EntryKind::FileCopy: break;
    default: return state_->refuse(OutputProblem::Kind::System, EINVAL);
  }

  // Hard links and copies name an earlier entry: the same rules put it
  // where that entry was written, and it must be a regular file reached
  // without following any link.
  // The earlier entry must be there: a name that leads nowhere names no file.
  Placement source;
  if (state_->place(metadata.linkTarget, source) != ERAR_SUCCESS)
    return state_->refuse(OutputProblem::Kind::System, ENOENT);
  SharedDir sourceDir = state_->folder(source.folders, false);
  if (!sourceDir) return ERAR_ECREATE;
  UniqueFd sourceFd(::openat(sourceDir->get(), source.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!sourceFd.valid()) return state_->refuse(OutputProblem::Kind::System, errno);
  struct stat st {};
  if (::fstat(sourceFd.get(), &st) != 0) return state_->refuse(OutputProblem::Kind::System, errno);
  if (!S_ISREG(st.st_mode)) return state_->refuse(OutputProblem::Kind::System, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);

  SharedDir dir = state_->folder(at.folders, true);
  if (!dir) return ERAR_ECREATE;
  if (isDirectoryAt(dir->get(), at.leaf)) return state_->refuse(OutputProblem::Kind::InTheWay, EISDIR);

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
      if (const int error = output::replaceWith(dir->get(), temp, at.leaf); error != 0)
        return state_->refuse(OutputProblem::Kind::System, error);
      return ERAR_SUCCESS;
    }
    // File systems (or mounts) without hard links between these folders get a copy.
    if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP)
      return state_->refuse(OutputProblem::Kind::System, errno);
  }

  std::unique_ptr<StagedFile> copy;
  if (const int rc = StagedFile::create(std::move(dir), at.leaf, output::fileMode(metadata), copy, state_->problem);
      rc != ERAR_SUCCESS)
    return rc;
  const int fd = copy->fd();
  int error = ::fcntl(sourceFd.get(), F_SETFL, 0) != 0 ? errno : 0;
  if (error == 0) error = copyContents(sourceFd.get(), fd);
  if (error != 0) {
    state_->problem = OutputProblem::system(error);
    return ERAR_EWRITE;
  }
  const int rc = copy->commit(metadata);
  if (rc != ERAR_SUCCESS) state_->problem = copy->problem();
  return rc;
}

void OutputTree::allowFilesMadeAhead(bool allowed) {
  state_->madeAheadAllowed = allowed;
  if (!allowed) stopMakingFilesAhead();
}

void OutputTree::stopMakingFilesAhead() { state_->stock.reset(); }

int OutputTree::finish() {
  stopMakingFilesAhead();
  // Folders still open from the run need no second walk.
  std::unordered_map<std::string, SharedDir> reached = std::move(state_->folders);
  state_->folders.clear();
  state_->onRootMount.clear();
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
    const auto open = reached.find(key);
    SharedDir dir = open != reached.end()    ? open->second
                    : state_->rootFd.valid() ? output::openBeneath(state_->rootFd.get(), DirRequest{&all}, error)
                                             : nullptr;
    const output::FileTimes times = output::fileTimes(metadata);
    if (!dir || output::applyMode(dir->get(), output::directoryMode(metadata)) != 0 ||
        (times.any && ::futimens(dir->get(), times.times) != 0)) {
      if (result == ERAR_SUCCESS) result = ERAR_ECLOSE;
    }
  }
  return result;
}

int OutputTree::createFileAt(const std::filesystem::path& path, std::unique_ptr<OutputFile>& file,
                             const EntryMetadata* planned, OutputProblem* problem) {
  file.reset();
  OutputProblem ignored;
  OutputProblem& why = problem ? *problem : ignored;
  why = {};
  const std::string leaf = path.filename().native();
  if (leaf.empty() || leaf == "." || leaf == "..") {
    why = {OutputProblem::Kind::UnsafeName, 0, {}};
    return ERAR_ECREATE;
  }
  if (leaf.size() > NAME_MAX) {
    why = {OutputProblem::Kind::NameTooLong, ENAMETOOLONG, {}};
    return ERAR_ECREATE;
  }
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  // The caller named this folder: its path is taken as given; only the
  // final name is handled safely (a link there is replaced, not written through).
  UniqueFd dirFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirFd.valid()) {
    why = folderProblem(errno);
    return ERAR_ECREATE;
  }
  std::unique_ptr<StagedFile> staged;
  if (const int rc = StagedFile::create(std::make_shared<const UniqueFd>(std::move(dirFd)), leaf, plannedMode(planned),
                                        staged, why);
      rc != ERAR_SUCCESS) {
    return rc;
  }
  file = std::move(staged);
  return ERAR_SUCCESS;
}

}  // namespace vellumox::engine
