// Extraction on several threads: entries are decoded on workers, ahead of the
// caller where they can be, while the calling thread writes them. The caller
// must see what one thread shows it: the same callbacks on its own thread in
// the same order with the same counts, the same codes for the same entries,
// the same files; an abort leaves no partial file and no thread behind.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <thread>

#include "cores/thread_start.hpp"
#include "pipeline/threads.hpp"
#include "support/engine_client.hpp"
#include "support/corpus.hpp"
#include "support/rar_writer.hpp"
#include "support/temp_dir.hpp"

namespace vellumox::testing {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMiB = uint64_t{1} << 20;

// More workers than this machine may have cores: the interleavings a larger machine gets.
constexpr const char* kManyThreads = "4";

class ThreadSetting {
 public:
  explicit ThreadSetting(const char* threads) {
    if (const char* old = std::getenv("VELLUMOX_THREADS")) saved_ = old;
    ::setenv("VELLUMOX_THREADS", threads, 1);
  }
  ~ThreadSetting() {
    if (saved_)
      ::setenv("VELLUMOX_THREADS", saved_->c_str(), 1);
    else
      ::unsetenv("VELLUMOX_THREADS");
  }

 private:
  std::optional<std::string> saved_;
};

std::set<std::string> threadNamesOfThisProcess() {
  std::set<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.insert(name);
  }
  return names;
}

// Files cannot grow past `bytes` while it lives (the signal for it ignored meanwhile).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &oldAction_);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::sigaction(SIGXFSZ, &oldAction_, nullptr);
  }

 private:
  struct sigaction oldAction_ {};
  rlimit saved_{};
};

size_t threadsOfThisProcess() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Different for every seed: a piece of one entry's data is found nowhere else.
std::string pattern(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Everything the caller saw, in order.
struct Recording {
  std::vector<std::string> events;              // headers, codes and volume callbacks, in order
  std::vector<std::string> reasons;             // each failed entry's reason, in order
  std::map<std::string, uint64_t> progress;     // bytes reported per entry
  std::map<std::string, std::string> reported;  // entry -> sha256 of the bytes its reports pointed at
  bool everyCallbackOnCallingThread = true;
  bool workerSeen = false;                   // a thread beside the caller's ran during a progress report
  std::set<std::string> threadNames;         // the names of those threads
  std::map<std::string, std::string> files;  // relative path -> sha256 of what was written
};

std::map<std::string, std::string> filesBelow(const fs::path& dir) {
  std::map<std::string, std::string> files;
  if (!fs::exists(dir)) return files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    if (e.is_symlink())
      files[rel] = "link:" + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      files[rel] = sha256OfFile(e.path());
    else
      files[rel] = "dir";
  }
  return files;
}

// Extracts with `threads`; `operation` chooses per entry (index, entry).
Recording extractRecording(const fs::path& archive, const fs::path& dest, const char* threads,
                           const std::function<int(size_t, const ListedEntry&)>& operation = {}) {
  ThreadSetting setting(threads);
  Recording run;
  const std::thread::id caller = std::this_thread::get_id();
  const size_t threadsBefore = threadsOfThisProcess();
  EngineHandle handle(archive, RAR_OM_EXTRACT);
  EXPECT_TRUE(handle.opened()) << archive;
  std::string current;
  std::string entryData;  // what this entry's reports pointed at, read during each report
  const auto endEntry = [&] {
    if (!entryData.empty()) run.reported[current] = sha256OfBytes(entryData.data(), entryData.size());
    entryData.clear();
  };
  handle.onData = [&](const uint8_t* data, size_t size) {
    entryData.append(reinterpret_cast<const char*>(data), size);
  };
  handle.onProgress = [&](uint64_t bytes) {
    run.everyCallbackOnCallingThread &= std::this_thread::get_id() == caller;
    if (threadsOfThisProcess() > threadsBefore) {
      run.workerSeen = true;
      run.threadNames.merge(threadNamesOfThisProcess());
    }
    run.progress[current] += bytes;
    return 0;
  };
  handle.onVolume = [&](std::string& name, int kind) {
    run.everyCallbackOnCallingThread &= std::this_thread::get_id() == caller;
    run.events.push_back((kind == RAR_VOL_ASK ? "ask " : "volume ") + fs::path(name).filename().string());
    return kind == RAR_VOL_ASK ? -1 : 0;
  };
  ListedEntry entry;
  int rc;
  for (size_t index = 0; (rc = handle.readHeader(entry)) == 0; ++index) {
    current = entry.name;
    run.events.push_back("header " + entry.name);
    const int op = operation ? operation(index, entry) : RAR_EXTRACT;
    const int code = handle.process(op, dest.c_str());
    run.events.push_back("code " + std::to_string(code));
    if (code != ERAR_SUCCESS) {
      // Why, as a person reads it: the same whichever thread met it.
      const Reason why = handle.lastReason();
      run.reasons.push_back(entry.name + ": " + std::to_string(why.kind) + " " + why.entry + " " + why.text);
    }
    endEntry();
  }
  run.events.push_back("end " + std::to_string(rc));
  EXPECT_EQ(handle.close(), 0);
  run.files = filesBelow(dest);
  return run;
}

// A caller may read the data a progress report points at: it must be the
// file's own bytes, in order, however the pieces were made and handed over.
void expectReportsCarryTheFiles(const Recording& run) {
  size_t compared = 0;
  for (const auto& [name, digest] : run.reported) {
    const auto file = run.files.find(name);
    if (file == run.files.end() || file->second == "dir" || file->second.starts_with("link:")) continue;
    EXPECT_EQ(digest, file->second) << name;
    ++compared;
  }
  EXPECT_TRUE(compared > 0 || run.files.empty());
}

// With one worker (two cores: the calling thread also decodes entries ahead
// while it waits for the worker) and with several.
Recording expectSameAsOneThread(const fs::path& archive, const fs::path& work,
                                const std::function<int(size_t, const ListedEntry&)>& operation = {}) {
  const Recording one = extractRecording(archive, work / "one", "1", operation);
  expectReportsCarryTheFiles(one);
  EXPECT_FALSE(one.workerSeen);
  Recording many;
  for (const char* threads : {"2", kManyThreads}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    many = extractRecording(archive, work / (std::string("threads") + threads), threads, operation);
    EXPECT_EQ(many.events, one.events);
    EXPECT_EQ(many.reasons, one.reasons);
    EXPECT_EQ(many.progress, one.progress);
    EXPECT_EQ(many.files, one.files);
    expectReportsCarryTheFiles(many);
    EXPECT_TRUE(many.everyCallbackOnCallingThread);
    EXPECT_FALSE(many.files.empty());
  }
  return many;
}

class Pipeline : public ::testing::Test {
 protected:
  TempDir tmp_;
};

// Plain, solid, split across volumes (stored and compressed), many small
// entries: real archives, extracted whole. (A stream read ahead in a batch is
// decoded on a worker; one with a service record after every file, as
// r5_solid_loc_b, stays on the calling thread.)
TEST_F(Pipeline, TheCallerSeesWhatOneThreadShowsIt) {
  const std::vector<fs::path> archives = {
      corpusCase("test_read_format_rar5_solid").openWith,
      corpusCase("test_read_format_rar5_multiple_files_solid").openWith,
      corpusCase("test_read_format_rar5_multiarchive_solid").openWith,
      corpusCase("test_rar_multivolume_multiple_files").openWith,
      corpusCase("test_rar_multivolume_uncompressed_files").openWith,
      benchDir() / "r5_normal_3000files.rar",
      benchDir() / "r5_solid_loc_b.rar",
      benchDir() / "r4_normal_src_unicode.rar",
  };
  for (const fs::path& archive : archives) {
    SCOPED_TRACE(archive.filename().string());
    expectSameAsOneThread(archive, tmp_.path() / archive.stem());
  }
}

// Stored entries of every size around the block and queue sizes, folders and
// links between them, in both formats, in one volume and across several.
TEST_F(Pipeline, EntriesOfEverySizeComeOutWhole) {
  for (RarFormat format : {RarFormat::Rar5, RarFormat::Rar4}) {
    SCOPED_TRACE(format == RarFormat::Rar5 ? "RAR 5" : "RAR 4");
    RarWriter w(format);
    w.directory("d");
    unsigned seed = 0;
    for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4097}, size_t{256} << 10, (size_t{256} << 10) + 1,
                        size_t{3} * kMiB + 7, size_t{9} * kMiB}) {
      RarEntry& e = w.file("d/f" + std::to_string(seed), pattern(size, seed));
      e.blake2 = format == RarFormat::Rar5 && seed % 2 == 1;
      ++seed;
      if (seed == 4) w.symlink("d/link", "f0");
    }
    const fs::path archive = w.writeTo(tmp_.path() / (format == RarFormat::Rar5 ? "sizes5.rar" : "sizes4.rar"));
    expectSameAsOneThread(archive, tmp_.path() / archive.stem());
    // Across volumes of 1 MiB: the calling thread reads the data of the
    // entries that continue for their jobs.
    const fs::path volumes = tmp_.path() / (archive.stem().string() + "-volumes");
    fs::create_directories(volumes);
    const fs::path first = w.writeVolumes(volumes, "sizes", kMiB).front();
    EXPECT_TRUE(expectSameAsOneThread(first, volumes / "out").workerSeen);
  }
}

// In a solid stream the entries passed over are decoded all the same, in
// order; elsewhere their jobs are dropped, however far ahead they ran (entries
// larger than a job's queue leave its worker waiting until then).
TEST_F(Pipeline, SkippedEntriesAreDecodedOnlyWhereTheStreamNeedsThem) {
  RarWriter w(RarFormat::Rar5);
  for (unsigned i = 0; i < 6; ++i) w.file("f" + std::to_string(i), pattern(12 * kMiB, i));
  const fs::path large = w.writeTo(tmp_.path() / "large.rar");
  EXPECT_TRUE(expectSameAsOneThread(large, tmp_.path() / "large", [](size_t index, const ListedEntry&) {
                return index % 5 == 0 ? RAR_EXTRACT : RAR_SKIP;
              }).workerSeen);

  const fs::path archive = corpusCase("test_read_format_rar5_solid").openWith;
  EXPECT_TRUE(expectSameAsOneThread(archive, tmp_.path() / "odd", [](size_t index, const ListedEntry&) {
                return index % 2 ? RAR_EXTRACT : RAR_SKIP;
              }).workerSeen);
  EXPECT_TRUE(expectSameAsOneThread(archive, tmp_.path() / "test", [](size_t index, const ListedEntry&) {
                return index % 3 ? RAR_TEST : RAR_EXTRACT;
              }).workerSeen);
}

TEST_F(Pipeline, AnAbortLeavesNoPartialFileAndNoThread) {
  RarWriter w(RarFormat::Rar5);
  for (unsigned i = 0; i < 8; ++i) w.file("f" + std::to_string(i), pattern(3 * kMiB, i));
  // Small entries written by the calling thread between larger ones decoded
  // ahead: the abort comes in a small one while jobs run ahead of it.
  RarWriter small(RarFormat::Rar4);
  for (unsigned i = 0; i < 80; ++i) small.file("s" + std::to_string(i), pattern((i % 2 ? 200'000 : 20'000) + i, i));
  struct Case {
    const char* what;
    fs::path archive;
    size_t abortIn;  // the entry whose first progress report stops the run
  };
  // A run of small files long enough to be written ahead in batches.
  RarWriter run(RarFormat::Rar5);
  for (unsigned i = 0; i < 300; ++i) run.file("r" + std::to_string(i), pattern(3000 + i, i));
  for (const Case& c : {Case{"stored", w.writeTo(tmp_.path() / "abort.rar"), 2},
                        Case{"small", small.writeTo(tmp_.path() / "small.rar"), 30},
                        Case{"written ahead", run.writeTo(tmp_.path() / "run.rar"), 200},
                        Case{"compressed", benchDir() / "r5_normal_fasta.rar", 1},
                        Case{"solid", corpusCase("test_read_format_rar5_solid").openWith, 3}}) {
    for (const char* threads : {"2", kManyThreads}) {
      SCOPED_TRACE(std::string(c.what) + ", " + threads + " threads");
      const size_t before = threadsOfThisProcess();
      const fs::path dest = tmp_.path() / (std::string(c.what) + threads);
      ThreadSetting setting(threads);
      EngineHandle handle(c.archive, RAR_OM_EXTRACT);
      ASSERT_TRUE(handle.opened());
      size_t index = 0;
      std::string aborted;
      bool workerSeen = false;
      ListedEntry entry;
      handle.onProgress = [&](uint64_t) {
        workerSeen |= threadsOfThisProcess() > before;
        return index == c.abortIn ? -1 : 0;
      };
      for (; handle.readHeader(entry) == 0; ++index) {
        if (entry.isDirectory()) {
          --index;
          ASSERT_EQ(handle.process(RAR_SKIP), 0);
          continue;
        }
        const int rc = handle.process(RAR_EXTRACT, dest.c_str());
        if (index < c.abortIn) {
          ASSERT_EQ(rc, 0) << entry.name;
          continue;
        }
        EXPECT_EQ(rc, ERAR_UNKNOWN) << entry.name;
        aborted = entry.name;
        break;
      }
      ASSERT_FALSE(aborted.empty());
      EXPECT_TRUE(workerSeen) << "the entries were decoded on a worker";
      EXPECT_EQ(threadsOfThisProcess(), before) << "a thread outlived the call";
      EXPECT_FALSE(fs::exists(dest / aborted)) << "the partial file is removed";
      EXPECT_EQ(handle.close(), 0);
    }
  }
}

// Damage in one entry fails that entry alone, whoever decoded it and however
// far ahead: checksums, undecodable data, a file that cannot be written; in
// large entries and in small ones (decoded ahead only).
TEST_F(Pipeline, AFailureStaysWithItsEntry) {
  RarWriter w(RarFormat::Rar5);
  for (unsigned i = 0; i < 12; ++i) {
    RarEntry& e = w.file("f" + std::to_string(i), pattern((i % 3 == 0 ? 20'000 : 300'000) + i, i));
    if (i == 3) e.crc = 0x12345678;  // wrong CRC32
    if (i == 5) {
      e.blake2 = true;  // damaged below
      e.withCrc = false;
    }
    if (i == 7) e.rar5CompressionInfo = 0x01 << 7;  // "compressed" data that is no such thing
  }
  // The BLAKE2sp is of the data as written: damage it after writing.
  const fs::path archive = w.writeTo(tmp_.path() / "damaged.rar");
  {
    Bytes bytes = readBytes(archive);
    const std::string piece = pattern(300'005, 5).substr(2000, 64);
    const Bytes needle(piece.begin(), piece.end());
    auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
    ASSERT_NE(at, bytes.end());
    *at ^= 0x40;
    writeBytes(archive, bytes);
  }
  // Entry 9's name is taken by a folder: it cannot be created.
  const auto destination = [&](const std::string& name) {
    const fs::path dest = tmp_.path() / name;
    fs::create_directories(dest / "f9" / "inside");
    return dest;
  };
  const Recording one = extractRecording(archive, destination("one"), "1");
  std::vector<std::string> expected;
  for (unsigned i = 0; i < 12; ++i) {
    expected.push_back("header f" + std::to_string(i));
    const bool bad = i == 3 || i == 5 || i == 7;
    expected.push_back(std::string("code ") + (bad      ? std::to_string(ERAR_BAD_DATA)
                                               : i == 9 ? std::to_string(ERAR_ECREATE)
                                                        : "0"));
  }
  expected.push_back("end " + std::to_string(ERAR_END_ARCHIVE));
  ASSERT_EQ(one.events, expected);
  ASSERT_EQ(one.reasons.size(), 4u);
  // Several workers; and one, beside which the calling thread decodes the
  // entries no worker has started while it waits for the current one.
  for (const char* threads : {kManyThreads, "2"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    const Recording many = extractRecording(archive, destination(std::string("threads") + threads), threads);
    EXPECT_EQ(many.events, expected);
    EXPECT_EQ(many.reasons, one.reasons);
    for (unsigned i : {3u, 5u, 7u}) EXPECT_EQ(many.files.count("f" + std::to_string(i)), 0u) << i;
    for (unsigned i : {0u, 1u, 2u, 4u, 6u, 8u, 10u, 11u})
      EXPECT_EQ(many.files.at("f" + std::to_string(i)), one.files.at("f" + std::to_string(i))) << i;
  }
}

TEST_F(Pipeline, AWriteFailureStaysWithItsEntry) {
  RarWriter w(RarFormat::Rar5);
  for (unsigned i = 0; i < 6; ++i) w.file("f" + std::to_string(i), pattern(i == 2 ? 2 * kMiB : 100'000, i));
  const fs::path archive = w.writeTo(tmp_.path() / "big2.rar");
  // A limit on file sizes makes writing entry 2 fail.
  const Recording many = [&] {
    FileSizeLimit limit(kMiB);
    return extractRecording(archive, tmp_.path() / "out", kManyThreads);
  }();
  std::vector<std::string> expected;
  for (unsigned i = 0; i < 6; ++i) {
    expected.push_back("header f" + std::to_string(i));
    expected.push_back("code " + std::to_string(i == 2 ? ERAR_EWRITE : 0));
  }
  expected.push_back("end " + std::to_string(ERAR_END_ARCHIVE));
  EXPECT_EQ(many.events, expected);
  EXPECT_EQ(many.files.count("f2"), 0u);
  EXPECT_EQ(many.files.size(), 5u);
}

// A run of small files is decoded and written ahead on a worker, in batches,
// and each entry's turn only names its file: the caller still sees what one
// thread shows it, with damaged entries, a name that is taken, entries
// skipped and tested in between, and one that cannot be written failing on
// their own.
TEST_F(Pipeline, SmallFilesWrittenAheadComeOutAsOnOneThread) {
  // The first headers are read ahead before the run counts as one of many
  // files: the cases lie beyond them.
  const auto smallFiles = [](RarFormat format) {
    RarWriter w(format);
    for (unsigned i = 0; i < 300; ++i) {
      RarEntry& e = w.file((i % 4 ? "d/" : "") + std::string("s") + std::to_string(i),
                           pattern(i == 175 ? 40'000 : 3000 + 37 * (i % 50), i));
      if (i == 140) e.crc = 0x12345678;                                              // wrong CRC32
      if (i == 150 && format == RarFormat::Rar5) e.rar5CompressionInfo = 0x01 << 7;  // not compressed data
    }
    return w;
  };
  const auto operation = [](size_t index, const ListedEntry&) {
    return index == 130 ? RAR_TEST : index == 133 || index == 170 ? RAR_SKIP : RAR_EXTRACT;
  };
  for (RarFormat format : {RarFormat::Rar5, RarFormat::Rar4}) {
    const std::string label = format == RarFormat::Rar5 ? "rar5" : "rar4";
    SCOPED_TRACE(label);
    const fs::path work = tmp_.path() / label;
    const fs::path archive = smallFiles(format).writeTo(tmp_.path() / (label + ".rar"));
    for (const std::string& run : {std::string("one"), std::string("threads2"), std::string("threads") + kManyThreads})
      fs::create_directories(work / run / "s160" / "inside");
    const Recording many = expectSameAsOneThread(archive, work, operation);
    EXPECT_TRUE(many.threadNames.count("vellumox-decode"))
        << "the small files went to a worker: " << ::testing::PrintToString(many.threadNames);
    for (const char* absent : {"d/s130", "d/s133", "s140", "d/s170"}) EXPECT_EQ(many.files.count(absent), 0u) << absent;
    EXPECT_EQ(many.files.count("d/s150"), format == RarFormat::Rar5 ? 0u : 1u);
    EXPECT_EQ(many.files.at("s160"), "dir");
    EXPECT_EQ(many.files.count("d/s299"), 1u);
  }
  const fs::path archive = tmp_.path() / "rar5.rar";

  // Entry 175 is larger than the system lets a file grow: the worker fails
  // to write it ahead, and its turn fails as it would on one thread.
  const Recording limited = [&] {
    FileSizeLimit limit(20'000);
    return extractRecording(archive, tmp_.path() / "limited", kManyThreads);
  }();
  ASSERT_EQ(limited.events.size(), 601u);
  for (size_t i = 0; i + 1 < limited.events.size(); i += 2) {
    const std::string& header = limited.events[i];
    const int expected = header == "header s140" || header == "header d/s150" ? ERAR_BAD_DATA
                         : header == "header d/s175"                          ? ERAR_EWRITE
                                                                              : ERAR_SUCCESS;
    EXPECT_EQ(limited.events[i + 1], "code " + std::to_string(expected)) << header;
  }
  EXPECT_EQ(limited.files.count("d/s175"), 0u);
  EXPECT_EQ(limited.files.count("d/s174"), 1u);
  EXPECT_EQ(limited.files.count("s176"), 1u);
}

// A process pinned to a few cores (taskset, a container's cpuset) gets a
// thread per core it may use, not per core of the machine; the setting wins.
TEST(PipelineThreads, OnePerCoreThisProcessMayUseUnlessSet) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ThreadSetting unset("");
  EXPECT_EQ(engine::workerThreads(), static_cast<unsigned>(CPU_COUNT(&all)) - 1);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned pinned = engine::workerThreads();
  const unsigned setting = [] {
    ThreadSetting three("3");
    return engine::workerThreads();
  }();
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(pinned, 0u) << "one usable core: everything on the calling thread";
  EXPECT_EQ(setting, 2u);
}

// A thread is started off its creator's core and then takes back every core
// the process may use: narrowed for good, a worker would leave a core unused.
TEST(PipelineThreads, StartedOffTheCreatorsCoreAndThenFreeToUseEvery) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  for (const int wanted : {2, 1}) {
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&pinned) < wanted; ++cpu)
      if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &pinned);
    if (CPU_COUNT(&pinned) < wanted) continue;  // a machine with one core
    ASSERT_EQ(::sched_setaffinity(0, sizeof pinned, &pinned), 0);
    cpu_set_t seen;
    CPU_ZERO(&seen);
    bool ran = false;
    std::thread thread = engine::startOnAnotherCore([&] { ran = ::sched_getaffinity(0, sizeof seen, &seen) == 0; });
    thread.join();
    cpu_set_t after;
    ASSERT_EQ(::sched_getaffinity(0, sizeof after, &after), 0);
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_TRUE(ran) << wanted << " cores";
    EXPECT_TRUE(CPU_EQUAL(&seen, &pinned)) << wanted << " cores: the thread kept " << CPU_COUNT(&seen);
    EXPECT_TRUE(CPU_EQUAL(&after, &pinned)) << wanted << " cores: the creator's own set changed";
  }
}

}  // namespace
}  // namespace vellumox::testing
