// The kernel's share of an extraction, measured alone: recreates the folders
// and files of an extracted tree (same names, same sizes) from one buffer in
// memory, as an extractor with nothing to decode would, and prints the CPU
// time of that writing in JSON. No extractor can write the same tree for
// less on this machine, so this plus the cost of decoding without writing is
// a lower bound for a whole extraction (floor.py).
//
//   write_floor SOURCE_TREE DESTINATION   (DESTINATION must not exist)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Processor time of this process (user and system), in seconds.
double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Item {
  enum Kind { Folder, File, Link } kind;
  std::string path;    // relative to the tree
  uintmax_t size;      // a file's
  std::string target;  // a link's
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_floor SOURCE_TREE DESTINATION\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path source = argv[1];
  const fs::path destination = argv[2];
  // The listing is taken before the clock starts: an extractor knows its
  // entries from the archive.
  std::vector<Item> items;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(source)) {
    const std::string relative = e.path().lexically_relative(source).string();
    if (e.is_symlink())
      items.push_back({Item::Link, relative, 0, fs::read_symlink(e.path()).string()});
    else if (e.is_directory())
      items.push_back({Item::Folder, relative, 0, {}});
    else if (e.is_regular_file())
      items.push_back({Item::File, relative, e.file_size(), {}});
  }
  std::vector<char> buffer(size_t{128} << 10, 'v');
  const timespec stamp[2] = {{0, UTIME_OMIT}, {1000000000, 0}};

  const double start = cpuSeconds();
  if (::mkdir(destination.c_str(), 0755) != 0 || ::chdir(destination.c_str()) != 0) {
    std::perror(destination.c_str());
    return 1;
  }
  for (const Item& item : items) {  // a folder comes before what it holds
    if (item.kind == Item::Folder || item.kind == Item::Link) {
      const bool made = item.kind == Item::Folder ? ::mkdir(item.path.c_str(), 0755) == 0
                                                  : ::symlink(item.target.c_str(), item.path.c_str()) == 0;
      if (!made) {
        std::perror(item.path.c_str());
        return 1;
      }
      continue;
    }
    const int fd = ::open(item.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      std::perror(item.path.c_str());
      return 1;
    }
    for (uintmax_t left = item.size; left > 0;) {
      const size_t n = left < buffer.size() ? static_cast<size_t>(left) : buffer.size();
      if (::write(fd, buffer.data(), n) != static_cast<ssize_t>(n)) return 1;
      left -= n;
    }
    ::futimens(fd, stamp);  // an extractor sets the entry's time
    ::close(fd);
  }
  const double seconds = cpuSeconds() - start;
  std::printf("{\"write_cpu_seconds\": %.6f, \"items\": %zu}\n", seconds, items.size());
  return 0;
}
